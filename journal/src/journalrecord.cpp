/*
 * Keeps a station's own record of its tag events in a text file and holds the journal database
 * against it. Intents become E lines and outcomes O lines, each sealed with a checksum and synced
 * to disk, and load replays them into m_events, oldest first. Both add and settle change m_events
 * before they call append, because append may rewrite the whole file from memory. The Journal
 * methods pass intents and outcomes on to the record. On reconciling, each recorded event of a
 * list is looked up in the database, and is then found there, put back, or reported with
 * Status::Lost.
 */
#include "journal/journalrecord.h"

#include "journal/journalsql.h"
#include "journal_p.h"

#include <QSqlQuery>

#include <QByteArrayList>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <limits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace JournalDetail;

namespace {

// No line of this file is near this long (a scan's text and its AIs, each at most TagSerial::maxScanText
// characters, take at most 3600 bytes percent-encoded); a longer one is neither written nor read.
constexpr qsizetype kMaxLine = 16384;
// Counted without the leading letter: an E line splits into 14 fields, or 21 with a serial, where
// f[1] to f[13] are the event and f[14] to f[20] the serial. A field added in eventLine must be
// counted here and read in load, or load skips the line.
constexpr int kEventFields = 13;
// After a list's fields, those of a tag written by scan.
constexpr int kSerialFields = 7;
// Serials run from 0 to 274877906943, one below this bound, which is also the range the CHECK on
// tag_events.serial allows.
constexpr qint64 kSerials = qint64(1) << 38;

// Percent-encoding leaves no tab or newline in a text (a tab becomes %09), so these two can
// separate fields and lines. The result is plain ASCII, so a line passes through QString and back
// unchanged.
QByteArray field(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

QString unfield(const QByteArray &bytes)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

// The checksum covers what stands before its own tab, so unsealed has to cut at the last tab
// before it compares. The newline goes on last: a line cut short lacks it and is refused.
QByteArray sealed(QByteArray line)
{
    line += '\t' + QByteArray::number(qChecksum(QByteArrayView(line)));
    return line + '\n';
}

// The fields of a line whose checksum holds, else empty.
QByteArrayList unsealed(QByteArray line)
{
    // The size includes the newline, as in add, so a line of exactly 16384 bytes is both written
    // and read.
    if (line.size() > kMaxLine || !line.endsWith('\n'))
        return {};
    line.chop(1);
    const qsizetype tab = line.lastIndexOf('\t');
    if (tab < 0)
        return {};
    bool ok = false;
    const uint sum = line.mid(tab + 1).toUInt(&ok);
    line.truncate(tab);
    if (!ok || sum != qChecksum(QByteArrayView(line)))
        return {};
    return line.split('\t');
}

// Syncing a file does not make its name in the folder durable. After a file is created or renamed
// the folder is synced too, or a power cut could bring the folder back without the change.
bool syncFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Describes the latest failed system call, so it must be called before another call can overwrite
// errno.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The order of the fields is the file's format, as load reads them by position. The scan's texts
// are cut to maxScanText here because readSerial refuses longer ones, and the whole event with
// them.
QByteArray eventLine(const JournalRecord::Event &e)
{
    const QByteArrayList fields{"E",
                                field(e.identity),
                                field(e.listKey),
                                QByteArray::number(e.id),
                                field(e.utc),
                                field(e.station),
                                QByteArray::number(e.row),
                                field(e.epc),
                                field(e.tid),
                                field(e.epcBefore),
                                field(e.process),
                                tagResultText(e.result).toLatin1(),
                                QByteArray::number(e.attempts),
                                field(e.readBack)};
    if (!e.serial)
        return sealed(fields.join('\t'));
    const TagSerial &t = *e.serial;
    const QByteArrayList serial{field(t.gtin),
                                QByteArray::number(t.serial),
                                field(t.sscc),
                                TagSerial::sourceText(t.source).toLatin1(),
                                field(t.scanText.left(TagSerial::maxScanText)),
                                field(t.otherAis.left(TagSerial::maxScanText)),
                                QByteArray::number(e.firstSerial)};
    return sealed((fields + serial).join('\t'));
}

// Compares with '0' to '9' because QChar::isDigit would also accept the digits of other scripts.
bool allDigits(const QString &text, int length)
{
    if (text.size() != length)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// The serial's fields of an event line (f[14] on), checked as the journal would hold them; false when they do
// not make sense together.
bool readSerial(const QByteArrayList &f, JournalRecord::Event &e)
{
    // Filled apart from the event and assigned only once all checks hold, so a refused line leaves
    // e without a serial. The checks use e.row and e.listKey, which the caller must have read
    // before.
    TagSerial t;
    bool serialOk = false, firstOk = false;
    t.gtin = unfield(f[14]);
    t.serial = f[15].toLongLong(&serialOk);
    t.sscc = unfield(f[16]);
    const std::optional<TagSerial::Source> source = TagSerial::sourceFromText(QString::fromLatin1(f[17]));
    t.scanText = unfield(f[18]);
    t.otherAis = unfield(f[19]);
    const qint64 first = f[20].toLongLong(&firstOk);
    if (!serialOk || !firstOk || !source || first < 0 || first >= kSerials
        || t.scanText.size() > TagSerial::maxScanText || t.otherAis.size() > TagSerial::maxScanText)
        return false;
    t.source = *source;
    // An SSCC event has no GTIN, the serial -1 and the list key "sscc"; the others have a GTIN of
    // 14 digits that also names their list. A pool's serial must be the first serial plus the row:
    // with first 1000 and row 5, only 1005 is accepted.
    if (t.source == TagSerial::Source::Sscc) {
        if (!t.gtin.isEmpty() || t.serial != -1 || !allDigits(t.sscc, 18) || e.listKey != QLatin1String("sscc"))
            return false;
    } else if (!allDigits(t.gtin, 14) || !t.sscc.isEmpty() || t.serial < 0 || t.serial >= kSerials
               || e.listKey != QLatin1String("gtin:") + t.gtin
               || (t.source == TagSerial::Source::Pool && t.serial - first != e.row)) {
        return false;
    }
    e.serial = t;
    e.firstSerial = first;
    return true;
}

} // namespace

// At least one event is kept, so a keep of 0 or less cannot make a rewrite drop the event just
// added.
JournalRecord::JournalRecord(const QString &path, int keep) : m_path(path), m_keep(qMax(1, keep)) {}

// Tells whether two events concern the same tag in the same place. The id, the time and the result
// are left out, so a later event for that tag replaces the earlier one, also when it was put back
// under a new id.
QString JournalRecord::sameKey(const Event &event)
{
    // A scanned tag is its serial: a claim's row is the journal's to number, and may change when it is put back.
    const QString where = event.serial
                              ? event.serial->gtin + QLatin1Char(':') + QString::number(event.serial->serial)
                                    + QLatin1Char(':') + event.serial->sscc
                              : QString::number(event.row);
    return event.identity + QLatin1Char('\t') + event.listKey + QLatin1Char('\t') + where + QLatin1Char('\t')
           + event.epc + QLatin1Char('\t') + event.tid;
}

// Keeps one event per key and puts the latest at the end. Trimming relies on this order, as it
// drops events from the front.
void JournalRecord::apply(const Event &event)
{
    const QString key = sameKey(event);
    for (auto it = m_events.begin(); it != m_events.end(); ++it)
        if (sameKey(*it) == key) {
            m_events.erase(it);
            break;
        }
    m_events.push_back(event);
}

// Replays the file from the start. A file that does not exist is an empty record and no error; a
// line that cannot be read is skipped and does not fail the load.
bool JournalRecord::load(QString &error)
{
    m_events.clear();
    m_lines = 0;
    m_trimmed = false;
    m_file.close();
    QFile file(m_path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        error = QCoreApplication::translate("Journal", "Cannot read the station's own record %1: %2").arg(m_path, file.errorString());
        return false;
    }
    while (!file.atEnd()) {
        // A line over the limit is read in pieces, and a piece of 16385 bytes is refused by
        // unsealed for its size. Refused lines and pieces still count in m_lines, so they bring
        // the next rewrite nearer.
        const QByteArray line = file.readLine(kMaxLine + 1);
        ++m_lines;
        const QByteArrayList f = unsealed(line);
        if (f.isEmpty())
            continue; // cut short by a crash (its event never reached a reader), or not ours
        if (f.first() == "T" && f.size() == 1) {
            m_trimmed = true;
        } else if (f.first() == "E" && (f.size() == kEventFields + 1 || f.size() == kEventFields + kSerialFields + 1)) {
            Event e;
            bool idOk = false, rowOk = false, attemptsOk = false;
            e.identity = unfield(f[1]);
            e.listKey = unfield(f[2]);
            e.id = f[3].toLongLong(&idOk);
            e.utc = unfield(f[4]);
            e.station = unfield(f[5]);
            e.row = f[6].toInt(&rowOk);
            const std::optional<QString> epc = canonicalEpc(unfield(f[7]));
            e.tid = unfield(f[8]);
            e.epcBefore = unfield(f[9]);
            e.process = unfield(f[10]);
            const std::optional<TagResult> result = tagResultFromText(QString::fromLatin1(f[11]));
            e.attempts = f[12].toInt(&attemptsOk);
            e.readBack = unfield(f[13]);
            // One bad field drops the whole event. The size is tested before readSerial, which
            // indexes up to f[20] without a check of its own.
            if (!idOk || !rowOk || !attemptsOk || !epc || !result || e.row < 0 || e.attempts < 0
                || (f.size() > kEventFields + 1 && !readSerial(f, e)))
                continue;
            e.epc = *epc;
            e.result = *result;
            apply(e);
        } else if (f.first() == "O" && f.size() == 6) {
            bool idOk = false, attemptsOk = false;
            const QString identity = unfield(f[1]);
            const qint64 id = f[2].toLongLong(&idOk);
            const std::optional<TagResult> result = tagResultFromText(QString::fromLatin1(f[3]));
            const int attempts = f[4].toInt(&attemptsOk);
            if (!idOk || !attemptsOk || !result)
                continue;
            // An outcome goes to the latest event with this identity and id. If there is none, for
            // instance because the event's line was damaged, the outcome is dropped.
            for (auto it = m_events.rbegin(); it != m_events.rend(); ++it)
                if (it->identity == identity && it->id == id) {
                    it->result = *result;
                    it->attempts = attempts;
                    it->readBack = unfield(f[5]);
                    break;
                }
        }
    }
    // Trimmed only after the last line, since later lines may still settle or replace early
    // events. Only memory is trimmed here; the file keeps its older lines until compact rewrites
    // it.
    if (m_events.size() > size_t(m_keep)) {
        m_events.erase(m_events.begin(), m_events.end() - m_keep);
        m_trimmed = true;
    }
    return true;
}

bool JournalRecord::append(const QString &line, QString &error)
{
    // Rewritten with the latest events (the one just applied among them) once it has grown to twice their number.
    if (m_lines + 1 > 2 * m_keep)
        return compact(error);
    if (!m_file.isOpen()) {
        // Looked up before the open, which creates the file. Only a new file needs its folder
        // synced.
        const bool made = !QFile::exists(m_path);
        m_file.setFileName(m_path);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append) || (made && !syncFolderOf(m_path))) {
            error = QCoreApplication::translate("Journal", "Cannot write the station's own record %1: %2").arg(m_path, m_file.errorString());
            m_file.close();
            return false;
        }
    }
    const QByteArray bytes = line.toUtf8();
    // Where the file ended before this line, so that a failed write can be cut off again.
    const qint64 end = m_file.size();
    // On disk before the call returns: the reader is touched only after it.
    if (m_file.write(bytes) != bytes.size() || !m_file.flush() || ::fsync(m_file.handle()) != 0) {
        error = QCoreApplication::translate("Journal", "Cannot write the station's own record %1: %2").arg(m_path, systemError());
        // A part of the line left behind would spoil the next one too.
        m_file.resize(end);
        // The next append opens the file afresh and does not go on with a handle that has failed.
        m_file.close();
        return false;
    }
    ++m_lines;
    return true;
}

// Writes the events to a second file, syncs it and renames it over the record. As a rename
// replaces the name in one step, a crash leaves either the old record or the whole new one under
// it. Outcomes are already part of the events in memory, so the new file needs no O lines.
bool JournalRecord::compact(QString &error)
{
    if (m_events.size() > size_t(m_keep)) {
        m_events.erase(m_events.begin(), m_events.end() - m_keep);
        m_trimmed = true;
    }
    const QString next = m_path + QStringLiteral(".new");
    QFile out(next);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QCoreApplication::translate("Journal", "Cannot write the station's own record %1: %2").arg(next, out.errorString());
        return false;
    }
    // The T line carries over that older events were dropped. Without it a later load would take
    // the shortened record for a complete one, and reconcileListEvents could not warn that more
    // may be missing.
    QByteArray all;
    if (m_trimmed)
        all += sealed("T");
    for (const Event &e : m_events)
        all += eventLine(e);
    const bool written = out.write(all) == all.size() && out.flush() && ::fsync(out.handle()) == 0;
    out.close();
    if (!written || ::rename(QFile::encodeName(next).constData(), QFile::encodeName(m_path).constData()) != 0
        || !syncFolderOf(m_path)) {
        error = QCoreApplication::translate("Journal", "Cannot write the station's own record %1: %2").arg(m_path, systemError());
        QFile::remove(next);
        return false;
    }
    // An open handle still refers to the file that was replaced, and lines appended to it would be
    // lost. The next append opens the new file.
    m_file.close();
    // Counts the lines just written: 100 events and the T line make 101.
    m_lines = int(m_events.size()) + (m_trimmed ? 1 : 0);
    return true;
}

bool JournalRecord::add(const Event &event, QString &error)
{
    const QByteArray line = eventLine(event);
    // One the next load would not read is not written: the write is not to go out.
    if (line.size() > kMaxLine) {
        error = QCoreApplication::translate("Journal", "Cannot write the station's own record %1: an event of %2 bytes")
                    .arg(m_path)
                    .arg(line.size());
        return false;
    }
    // Done only after the size check, so a refused event leaves memory and file as they were.
    apply(event);
    return append(QString::fromUtf8(line), error);
}

// Updates the event in memory first, so that the outcome is not lost if append rewrites the file.
// Without a matching event the O line may still be appended, and load then ignores it.
bool JournalRecord::settle(const QString &identity, qint64 id, TagResult result, int attempts,
                           const QString &readBack, QString &error)
{
    for (auto it = m_events.rbegin(); it != m_events.rend(); ++it)
        if (it->identity == identity && it->id == id) {
            it->result = result;
            it->attempts = attempts;
            it->readBack = readBack;
            break;
        }
    const QByteArrayList fields{"O", field(identity), QByteArray::number(id), tagResultText(result).toLatin1(),
                                QByteArray::number(attempts), field(readBack)};
    return append(QString::fromUtf8(sealed(fields.join('\t'))), error);
}

// Returns copies, oldest first. Reconciling walks through them while it calls add and settle,
// which change m_events and would invalidate references into it.
std::vector<JournalRecord::Event> JournalRecord::events(const QString &identity, const QString &listKey) const
{
    std::vector<Event> found;
    for (const Event &e : m_events)
        if (e.identity == identity && e.listKey == listKey)
            found.push_back(e);
    return found;
}

// Names each list once, in the order of its oldest event still held. Lists whose events carry no
// serial are left out, as reconcileScanRecord could not rebuild them from their key.
QStringList JournalRecord::serialLists(const QString &identity) const
{
    QStringList keys;
    for (const Event &e : m_events)
        if (e.identity == identity && e.serial && !keys.contains(e.listKey))
            keys << e.listKey;
    return keys;
}

// The journal's side: what this station's own record is held against.

bool Journal::keepRecord(const QString &path)
{
    // Loaded before it is taken over, so a record that cannot be read leaves the one in use in
    // place.
    auto record = std::make_unique<JournalRecord>(path);
    QString error;
    if (!record->load(error))
        return fail(error);
    m_record = std::move(record);
    return true;
}

// Records an intent after its commit to the journal and before the tag is written, so a false here
// has to stop the write. Without a record there is nothing to keep and the answer is true.
bool Journal::keepIntent(qint64 id, const QString &utc, int row, const QString &epc, const QString &tid,
                         const QString &epcBefore, const TagSerial *serial, qint64 serialValue)
{
    if (!m_record)
        return true;
    RecordedEvent e;
    e.identity = m_identity;
    e.listKey = m_list.key();
    e.id = id;
    e.utc = utc;
    e.station = m_station;
    e.row = row;
    e.epc = epc;
    e.tid = tid;
    e.epcBefore = epcBefore;
    e.process = processToken();
    if (serial) {
        // As the journal holds it.
        const bool sscc = serial->source == TagSerial::Source::Sscc;
        // For an SSCC, serialValue has to be -1, since readSerial refuses an SSCC event with
        // another serial and the event would be missing after the next load.
        TagSerial kept = *serial;
        kept.gtin = sscc ? QString() : serial->gtin;
        kept.serial = serialValue;
        kept.sscc = sscc ? serial->sscc.left(18) : QString();
        kept.otherAis = serial->otherAis.left(TagSerial::maxScanText);
        e.serial = kept;
        e.firstSerial = m_list.firstSerial;
    }
    QString error;
    // Committed, but not kept: the write is not to go out.
    return m_record->add(e, error) || fail(error);
}

bool Journal::keepOutcome(qint64 id, TagResult result, int attempts, const QString &epcReadBack)
{
    QString error;
    // Without a record the first test already gives true; fail is reached only when settle could
    // not write the outcome.
    return !m_record || m_record->settle(m_identity, id, result, attempts, epcReadBack, error) || fail(error);
}

bool Journal::reconcileRecord()
{
    m_restored = 0;
    if (!usable(true))
        return false;
    if (!m_record)
        return true;
    if (!reconcileListEvents())
        return false;
    ok();
    return true;
}

bool Journal::reconcileListEvents()
{
    // Only the first event can be the oldest, and it matters only if the record was trimmed. If
    // even that one is missing from the journal, events already dropped from the record may be
    // missing as well.
    const std::vector<RecordedEvent> events = m_record->events(m_identity, m_list.key());
    for (size_t i = 0; i < events.size(); ++i)
        if (!reconcileEvent(events[i], i == 0 && m_record->trimmed()))
            return false;
    return true;
}

// Does for scanned tags what reconcileRecord does for the loaded list. It selects one list of
// serials after the other, since reconcileEvent works with m_list and m_listId, and leaves none
// selected once it has begun.
bool Journal::reconcileScanRecord()
{
    m_restored = 0;
    if (!usable(false))
        return false;
    if (!m_record)
        return true;
    const auto unselect = [this] {
        m_list = ListIdentity();
        m_listId = -1;
        m_listRows = -1;
        m_leased = false;
    };
    for (const QString &key : m_record->serialLists(m_identity)) {
        const std::vector<RecordedEvent> events = m_record->events(m_identity, key);
        // The key is "sscc" or "gtin:" followed by the GTIN, so mid(5) cuts off the prefix. The
        // pool's first serial is not in the key and comes from the oldest recorded event.
        const ListIdentity list = key == QLatin1String("sscc")
                                      ? ListIdentity::ssccs()
                                      : ListIdentity::gtinSerials(key.mid(5), events.front().firstSerial);
        if (!selectList(list) || !reconcileListEvents()) {
            unselect();
            return false;
        }
    }
    unselect();
    ok();
    return true;
}

// True means that the journal holds the event, that it was put back, or that nothing depends on
// it. A missing outcome is filled in and a missing event inserted again; where the journal
// contradicts the record, nothing is changed and the call fails with Status::Lost.
bool Journal::reconcileEvent(const RecordedEvent &e, bool oldest)
{
    const QString what = tr("Cannot hold the journal against this station's own record");
    struct Found
    {
        qint64 id;
        QString result;
    };
    std::optional<Found> pending, settled;
    QSqlError error;
    // A scanned tag's event is found by its serial (a claim's row is the journal's to number), a list's by its row.
    const TagSerial *serial = e.serial ? &*e.serial : nullptr;
    const bool sscc = serial && serial->source == TagSerial::Source::Sscc;
    // The three statements return the same columns (id, station, EPC, TID, result), so one loop
    // reads any of them. The id is not compared, because an event put back gets a new one.
    QSqlQuery *q = !serial ? runKept(QLatin1String(JournalSql::selectRowEvents), {m_listId, e.row}, error, true)
                   : sscc  ? runKept(QLatin1String(JournalSql::selectSsccEvents), {serial->sscc}, error, true)
                           : runKept(QLatin1String(JournalSql::selectSerialEvents), {serial->gtin, serial->serial},
                                     error, true);
    if (!q)
        return failQuery(what, error);
    while (q->next()) {
        // The same event: this station's, with this EPC and this TID.
        if (q->value(1).toString() != e.station || q->value(2).toString() != e.epc
            || q->value(3).toString() != e.tid)
            continue;
        // A match with the recorded result ends the search at once. Otherwise the latest pending
        // and the latest settled event are remembered apart, as a pending one can still take the
        // outcome and a settled one cannot.
        const Found f{q->value(0).toLongLong(), q->value(4).toString()};
        if (f.result == tagResultText(e.result)) {
            q->finish();
            return true;
        }
        (f.result == QLatin1String("pending") ? pending : settled) = f;
    }
    // Read before finish, since next also returns false on an error, and a failed read must not
    // pass for an event that is missing.
    error = q->lastError();
    q->finish();
    if (error.isValid())
        return failQuery(what, error);

    // Rows are stored from 0 and shown from 1, so row 0 reads as "row 1".
    const QString named = (!serial ? tr("row %1, EPC %2").arg(e.row + 1).arg(e.epc)
                           : sscc  ? tr("SSCC %1, EPC %2").arg(serial->sscc, e.epc)
                                   : tr("GTIN %1 serial %2, EPC %3").arg(serial->gtin).arg(serial->serial).arg(e.epc))
                          + (e.tid.isEmpty() ? QString() : tr(", tag %1").arg(e.tid));
    const QString lacking = tr("The journal %1 lacks what this station committed to it (%2 %3, at %4 UTC)")
                                .arg(shownLocation(m_location), named, tagResultText(e.result), e.utc);
    const QString stop = tr("Nothing more is written on it: put the journal's lost commits back, or start a new "
                            "journal and settle these EPCs by hand.");
    if (e.result == TagResult::Pending && (pending || settled))
        return true; // settled since, by this station or an operator's release
    if (e.result == TagResult::Failed && !pending)
        return true; // an EPC in no tag: nothing rests on it
    if (settled)
        return fail(lacking + QStringLiteral(": ") + tr("the journal says %1.").arg(settled->result) + QLatin1Char(' ')
                        + stop,
                    Status::Lost);
    // The two null texts are the lock parameters of updateOutcome: with NULL, a lock state of
    // 'asked' becomes 'none' and any other stays. The statement changes only a pending event, so a
    // count other than 1 means that the event was settled in between.
    if (pending) {
        // Only the outcome was lost.
        q = runKept(QLatin1String(JournalSql::updateOutcome),
                    {tagResultText(e.result), e.attempts, text(e.readBack), nullText(), nullText(), pending->id}, error);
        if (!q)
            return failQuery(what, error);
        const int changed = q->numRowsAffected();
        q->finish();
        if (changed != 1)
            return fail(what + QStringLiteral(": ") + tr("event %1 changed meanwhile").arg(pending->id));
        ++m_restored;
        QString recordError;
        return m_record->settle(m_identity, pending->id, e.result, e.attempts, e.readBack, recordError)
               || fail(recordError);
    }
    // Not in the journal at all. Where the record has dropped older events, those may be missing too.
    if (oldest)
        return fail(lacking + QStringLiteral(": ")
                        + tr("so does every event before it, as far back as this station's own record goes; older "
                             "ones may be missing too.")
                        + QLatin1Char(' ') + stop,
                    Status::Lost);
    // Has to be asked here because insertRestoredIntent does not look at manual_writes, as
    // insertIntent does, and the unique indexes cover only tag_events.
    const std::optional<QString> manual = epcKnownAs(e.epc);
    if (!manual)
        return false;
    if (*manual == QLatin1String("manual"))
        return fail(lacking + QStringLiteral(": ") + tr("the EPC has been written by hand since.") + QLatin1Char(' ')
                        + stop,
                    Status::Lost);
    // A pool's serial goes back into its row, which only the list's first serial recorded gives.
    const bool claim = serial && serial->source != TagSerial::Source::Pool;
    // A pool's row stands for a serial only together with the first serial. Row 5 is serial 1005
    // in a pool from 1000 but 2005 in one from 2000, so with another start the row would name the
    // wrong serial.
    if (serial && !claim && e.firstSerial != m_list.firstSerial)
        return fail(lacking + QStringLiteral(": ")
                        + tr("the journal's serials of GTIN %1 start at %2, not at %3.")
                              .arg(serial->gtin)
                              .arg(m_list.firstSerial)
                              .arg(e.firstSerial)
                        + QLatin1Char(' ') + stop,
                    Status::Lost);
    // Put back as committed: the intent, then its outcome, in one transaction. The schema's rules refuse it where
    // the row, the EPC, the TID or the serial has been taken since.
    if (!beginWrite(what))
        return false;
    qint64 id = -1;
    int row = e.row;
    // Returns false on the first step that fails, so that the rollback is done in one place below.
    // The statement's error stays in the outer variable, which then decides between Status::Lost
    // and a failed query.
    const bool ran = [&] {
        if (claim) {
            // A claim takes the next row above the pool, as when it was first recorded.
            if (m_server) {
                // Holds the list's row until the commit, or two stations could read the same
                // highest row and take the same next one. SQLite needs no such lock, as its write
                // transaction keeps other writers out.
                q = runKept(QLatin1String(JournalSql::lockListRow), {m_listId}, error);
                if (!q)
                    return false;
                q->finish();
            }
            // With a pool of 100 rows the first claim gets row 100; after claims in rows 100 and
            // 101 the next gets 102. The result is checked against the range of int before it is
            // narrowed.
            q = runKept(QLatin1String(JournalSql::selectNextClaimRow), {m_list.count, m_listId, m_list.count}, error);
            if (!q)
                return false;
            const qint64 next = q->next() ? q->value(0).toLongLong() : -1;
            q->finish();
            if (next < m_list.count || next > std::numeric_limits<int>::max())
                return false;
            row = int(next);
        }
        // The statement inserts the event as pending whatever its result, and the outcome follows
        // as an update. GTIN and serial are NULL for an SSCC, and the SSCC is NULL for the rest;
        // unique indexes do not compare NULLs, so such rows do not block each other.
        q = runKept(QLatin1String(JournalSql::insertRestoredIntent),
                    {e.utc, e.station, m_listId, row, e.epc, textOrNull(e.tid), text(e.epcBefore),
                     textOrNull(e.process), serial && !sscc ? QVariant(serial->gtin) : nullText(),
                     serial && !sscc ? QVariant(serial->serial) : nullNumber(),
                     sscc ? QVariant(serial->sscc) : nullText(),
                     serial ? QVariant(TagSerial::sourceText(serial->source)) : nullText(),
                     serial ? textOrNull(serial->scanText) : nullText(),
                     serial ? textOrNull(serial->otherAis) : nullText()},
                    error);
        if (!q)
            return false;
        if (q->next())
            id = q->value(0).toLongLong();
        q->finish();
        // A pending event is complete with its insert; a missing id means that no row was
        // inserted.
        if (id < 0 || e.result == TagResult::Pending)
            return id >= 0;
        q = runKept(QLatin1String(JournalSql::updateOutcome),
                    {tagResultText(e.result), e.attempts, text(e.readBack), nullText(), nullText(), id}, error);
        if (!q)
            return false;
        const bool changed = q->numRowsAffected() == 1;
        q->finish();
        return changed;
    }();
    if (!ran) {
        m_db.rollback();
        if (dialect().isConstraintViolation(error))
            return fail(lacking + QStringLiteral(": ") + tr("the journal holds another event for it since.")
                            + QLatin1Char(' ') + stop,
                        Status::Lost);
        return failQuery(what, error);
    }
    if (!m_db.commit()) {
        error = m_db.lastError();
        m_db.rollback();
        return failQuery(what, error);
    }
    // The record takes over the new id, and for a claim the new row, so that a later settle finds
    // the event. Neither is part of the key of a scanned tag, so this replaces the old entry. If
    // this write fails, the event is already in the journal, and the next run finds it there with
    // the same result.
    ++m_restored;
    RecordedEvent kept = e;
    kept.id = id;
    kept.row = row;
    QString recordError;
    return m_record->add(kept, recordError) || fail(recordError);
}

// Tells whether an intent may still be carried out: its event must be pending and recorded by this
// process, and this process must still hold the station's name.
bool Journal::intentStands(qint64 id)
{
    if (!usable(false) || !fileUnchanged())
        return false;
    QSqlError error;
    QSqlQuery *q = runKept(QLatin1String(JournalSql::selectIntentStands), {id, processToken()}, error);
    if (!q)
        return failQuery(tr("Cannot look at the write of event %1").arg(id), error);
    // The statement counts by the event's id and the station's key, so the answer is 1 or 0.
    const bool stands = q->next() && q->value(0).toLongLong() == 1;
    error = q->lastError();
    q->finish();
    if (error.isValid())
        return failQuery(tr("Cannot look at the write of event %1").arg(id), error);
    if (!stands)
        return fail(tr("The write of event %1 no longer stands: it was settled meanwhile (a release), or another "
                       "process has taken the station name %2 over")
                        .arg(id)
                        .arg(m_station),
                    Status::Refused);
    return true;
}
