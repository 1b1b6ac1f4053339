/*
 * Holds a station's journal and the list selected in it, and prepares the runs that write tags.
 * open() comes first, then selectList(), on which the row states, leases and export depend. A run
 * does not use this journal object: runParams() or scanRunParams() packs what it needs, and
 * openForRun() or openForScanRun() opens another Journal from that. KeptJournal remembers between
 * starts which journal the station uses, so that a different one in its place is noticed.
 */
#include "station/stationsession.h"

#include "epcis/epcisexport.h"
#include "epcis/epcissettings.h"
#include "journal/journalrecord.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("StationSession", text);
}

// The station's EPCIS place, recorded in the journal at every open, so that each event names where it was
// written, whichever station exports it.
void givePlace(Journal &journal, const QString &station)
{
    const Epcis::Place place =
        Epcis::placeOf(EpcisSettings::load(), station.isEmpty() ? Journal::defaultStation() : station);
    journal.recordPlace(place.readPoint, place.bizLocation);
}

} // namespace

StationSession::StationSession(const JournalSettings &settings) : m_settings(settings) {}

QString StationSession::station() const
{
    // The name in the settings may be empty; once open, the journal knows the one in use.
    return m_journal.isOpen() ? m_journal.station() : m_settings.station;
}

bool StationSession::refuse(const QString &text)
{
    // Returns false so that a caller can store the text and fail in one statement.
    m_error = text;
    return false;
}

bool StationSession::open(bool startNew)
{
    // Dropped before anything can fail, so that a failed open leaves no list of the former journal
    // selected; selectList() is needed again after each open.
    m_list = ListIdentity();
    m_rowCount = 0;
    KeptJournal kept = KeptJournal::load();
    // startNew passes an empty identity in place of the kept one; noteSeen() below then records
    // the journal that opened as the station's own.
    m_journal.requireIdentity(startNew ? QString() : kept.identity);
    // The place is given before the open, here and in both run openers; keep that order.
    givePlace(m_journal, m_settings.station);
    if (!m_journal.open(location(), m_settings.station)) {
        if (m_journal.status() != Journal::Status::Lost)
            return refuse(m_journal.errorText());
        // A negative count means that none is known.
        const QString seen = kept.written >= 0 ? QString::number(kept.written) : tr("不详");
        return refuse(tr("写标签记录 %1 不是本工位在用的那一份：%2\n"
                         "本工位上次看到它时已写 %3 个标签（当时在 %4）。\n"
                         "请把原来的写标签记录放回该处再启动；若确要从新的写标签记录开始，"
                         "请用菜单“启用新的写标签记录...”（tagwriter 用 --new-journal）。")
                          .arg(shownLocation(), m_journal.errorText(), seen,
                               kept.location.isEmpty() ? shownLocation() : kept.location));
    }
    m_error.clear();
    // Opening the same journal again leaves the kept count and location as they were, until
    // noteSeen() is next called.
    if (kept.identity != m_journal.identity() || startNew)
        noteSeen();
    return true;
}

QString StationSession::reach(const JournalSettings &settings)
{
    // A trial with a journal of its own, which leaves m_journal and m_error alone. An empty result
    // means that the journal opened or was Lost.
    Journal journal;
    journal.requireIdentity(KeptJournal::load().identity);
    // A journal that is not the station's is for the open that follows to tell in full.
    if (journal.open(settings.location(), settings.station) || journal.status() == Journal::Status::Lost)
        return QString();
    return journal.errorText();
}

void StationSession::noteSeen()
{
    if (!m_journal.isOpen())
        return;
    // These three values are what open() names when the journal is Lost: which one was in use,
    // where it was and how many tags it had.
    KeptJournal kept;
    kept.identity = m_journal.identity();
    kept.location = shownLocation();
    kept.written = m_journal.writtenCount();
    kept.save();
}

bool StationSession::selectList(const ListIdentity &list, int rowCount)
{
    // Cleared first and set only after the journal has accepted the list, so that m_list and
    // m_rowCount do not describe a list it refused.
    m_list = ListIdentity();
    m_rowCount = 0;
    if (!m_journal.selectList(list))
        return refuse(m_journal.errorText());
    m_list = list;
    m_rowCount = rowCount;
    m_journal.setListRows(rowCount);
    return true;
}

bool StationSession::rowStates(std::vector<quint8> &states)
{
    if (!m_journal.rowStates(m_rowCount, states))
        return refuse(m_journal.errorText());
    // On a shared list, what other stations hold is not this station's to write.
    if (isShared())
        Journal::markHeldElsewhere(states, m_journal.heldLeases(), m_journal.station());
    return true;
}

QStringList StationSession::otherStationsHolding()
{
    QStringList stations;
    if (!hasList())
        return stations;
    // Leases held by B, B, C and this station give B and C: each other station once, in the order
    // first met.
    for (const Lease &lease : m_journal.heldLeases())
        if (lease.station != m_journal.station() && !stations.contains(lease.station))
            stations << lease.station;
    return stations;
}

int StationSession::releaseLeases(const QString &station)
{
    // -1 stands for failure, with the reason in m_error; 0 is a success in which nothing was
    // voided.
    const int voided = hasList() ? m_journal.releaseLeases(station) : -1;
    if (voided < 0)
        refuse(hasList() ? m_journal.errorText() : tr("没有选定的列表"));
    return voided;
}

bool StationSession::exportCsv(QIODevice *out, qint64 *rows, qint64 *leftOut)
{
    // Without a list this fails before the journal is asked, leaving rows and leftOut untouched.
    // Neither failure sets m_error.
    return hasList() && m_journal.exportCsv(out, rows, leftOut);
}

bool StationSession::heartbeat()
{
    return m_journal.isOpen() && m_journal.heartbeat();
}

ListRun::Params StationSession::runParams(bool verify, bool leases) const
{
    ListRun::Params params;
    params.location = location();
    params.station = station();
    // Ties the run to the journal open here: openForRun() demands this identity, so another
    // journal at the same location is not taken for it.
    params.identity = m_journal.identity();
    params.list = m_list;
    params.rowCount = m_rowCount;
    // A shared list needs leases whatever the caller asks; the argument can only add them.
    params.leases = leases || isShared();
    params.leaseRows = m_settings.lease;
    params.verify = verify;
    params.recordPath = JournalRecord::fileName();
    return params;
}

ScanRun::Params StationSession::scanRunParams(const ScanSettings &scan) const
{
    ScanRun::Params params;
    params.location = location();
    params.station = station();
    params.identity = m_journal.identity();
    params.scan = scan;
    // Unlike a list run, a scan run cannot ask for leases itself: only sharing turns them on.
    params.leases = isShared();
    params.leaseRows = m_settings.lease;
    params.recordPath = JournalRecord::fileName();
    return params;
}

bool StationSession::openForScanRun(Journal &journal, const ScanRun::Params &params)
{
    journal.requireIdentity(params.identity);
    givePlace(journal, params.station);
    // No list is selected here, as scan parameters carry none.
    return journal.open(params.location, params.station);
}

bool StationSession::openForRun(Journal &journal, const ListRun::Params &params)
{
    journal.requireIdentity(params.identity);
    givePlace(journal, params.station);
    // Either step may fail; the reason is then in the passed journal's errorText(), not in the
    // session's m_error.
    return journal.open(params.location, params.station) && journal.selectList(params.list);
}
