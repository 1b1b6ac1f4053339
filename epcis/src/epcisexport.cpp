#include "epcis/epcisexport.h"

#include "epcis/epciswriter.h"
#include "gs1/scan.h"
#include "journal/journal.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QSaveFile>

#include <limits>

namespace Epcis {

namespace {

QDateTime creationOrNow(const QDateTime &creationDate)
{
    return creationDate.isValid() ? creationDate : QDateTime::currentDateTimeUtc();
}

// The journal's text made printable as the parser shows a scan (GS as "<GS>", other controls and bytes beyond
// ASCII as "\xHH"): both bindings carry it, XML 1.0 none of those controls.
std::string printable(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return gs1::printableScan(std::string_view(bytes.constData(), size_t(bytes.size())), TagSerial::maxScanText);
}

// A batch or lot number as AI (10) holds it: 1 to 20 characters of the GS1 set 82.
bool lotForm(const QString &value)
{
    static const QRegularExpression set82(QStringLiteral("^[!\"%&'()*+,\\-./0-9:;<=>?A-Z_a-z]{1,20}$"));
    return set82.match(value).hasMatch();
}

// AI (17)'s YYMMDD as YYYY-MM-DD: the century as GS1 chooses it, from the year of the event (a year 51 or more
// ahead is of the century before, 50 or more behind of the next); day 00 is the month's last. Empty when it is
// no date.
QString expiryDate(const QString &digits, int year)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]{6}$"));
    if (!form.match(digits).hasMatch() || year < 100 || year > 9899)
        return QString();
    const int yy = digits.left(2).toInt();
    const int month = digits.mid(2, 2).toInt();
    const int day = digits.mid(4, 2).toInt();
    int century = year - year % 100;
    const int ahead = yy - year % 100;
    if (ahead >= 51)
        century -= 100;
    else if (ahead <= -50)
        century += 100;
    if (month < 1 || month > 12)
        return QString();
    const QDate date(century + yy, month, day == 0 ? QDate(century + yy, month, 1).daysInMonth() : day);
    return date.isValid() ? date.toString(Qt::ISODate) : QString();
}

// The other AIs of a scan ("ai=value" a line): the lot and the expiry where the standard puts them, the rest
// printable, a space between two (their values hold none: a space in one is spelt out too).
void putAis(const QString &lines, const QDateTime &eventUtc, Event &e)
{
    QStringList rest;
    for (const QString &line : lines.left(TagSerial::maxScanText).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const QString ai = equals < 0 ? QString() : line.left(equals);
        const QString value = equals < 0 ? QString() : line.mid(equals + 1);
        if (ai == QLatin1String("10") && e.lotNumber.isEmpty() && lotForm(value)) {
            e.lotNumber = value;
            continue;
        }
        if (ai == QLatin1String("17") && e.expiryDate.isEmpty()) {
            e.expiryDate = expiryDate(value, eventUtc.date().year());
            if (!e.expiryDate.isEmpty())
                continue;
        }
        rest << QString::fromStdString(printable(line)).replace(QLatin1Char(' '), QLatin1String("\\x20"));
    }
    e.otherAis = rest.join(QLatin1Char(' '));
}

} // namespace

int EventMaker::offsetAt(const QDateTime &utc) const
{
    const qint64 ms = utc.toMSecsSinceEpoch();
    if (ms >= m_offsetFrom && ms < m_offsetUntil)
        return m_offset;
    m_offset = m_place.zone.offsetFromUtc(utc);
    // The span around `utc` with no transition in it.
    const QTimeZone::OffsetData before = m_place.zone.previousTransition(utc.addMSecs(1));
    const QTimeZone::OffsetData after = m_place.zone.nextTransition(utc);
    const bool fixed = !m_place.zone.hasTransitions();
    // No transition before or after: the offset holds that way.
    m_offsetFrom = fixed || !before.atUtc.isValid() ? std::numeric_limits<qint64>::min()
                                                    : before.atUtc.toMSecsSinceEpoch();
    m_offsetUntil = fixed || !after.atUtc.isValid() ? std::numeric_limits<qint64>::max()
                                                    : after.atUtc.toMSecsSinceEpoch();
    return m_offset;
}

bool EventMaker::make(const JournalEpcis::Row &row, Event &e) const
{
    e.epc = epcUri(row.epc);
    if (e.epc.isEmpty() || !row.utc.isValid())
        return false;
    e.eventId = row.byHand ? handEventId(m_journalName, row.id) : eventId(m_journalName, row.id);
    e.writtenBy = row.byHand ? QStringLiteral("hand") : QString();
    // The journal's text, which any program may have written: as plain text that both bindings carry.
    e.listName = ListIdentity::plainName(row.listName);
    // A GTIN is 14 digits and a source one of the journal's words; anything else is not passed on.
    static const QRegularExpression gtinForm(QStringLiteral("^[0-9]{14}$"));
    e.gtin = gtinForm.match(row.gtin).hasMatch() ? row.gtin : QString();
    e.serial = row.serial;
    e.serialSource = TagSerial::sourceFromText(row.serialSource) ? row.serialSource : QString();
    // A scan holds the group separator, which neither binding carries: its bytes made printable, as the operator
    // was shown them.
    e.scanText = QString::fromStdString(printable(row.scanText));
    e.eventTime = row.utc.toUTC();
    e.offsetSeconds = offsetAt(e.eventTime);
    e.lotNumber.clear();
    e.expiryDate.clear();
    putAis(row.otherAis, e.eventTime, e);
    // A TID is whole bytes of hex; anything else is not passed on.
    const qsizetype tidSize = row.tid.size();
    bool tidHex = tidSize >= 2 && tidSize <= 128 && tidSize % 2 == 0;
    bool tidUpper = true;
    for (qsizetype i = 0; tidHex && i < tidSize; ++i) {
        const char16_t c = row.tid.at(i).unicode();
        tidUpper = tidUpper && !(c >= 'a' && c <= 'f');
        tidHex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    }
    e.tid = !tidHex ? QString() : tidUpper ? row.tid : row.tid.toUpper();
    // A tag no lock was asked for carries no lock field; a text the journal does not know is not passed on.
    const std::optional<TagLock> lock = tagLockFromText(row.lock);
    e.lock = lock && *lock != TagLock::None ? tagLockText(*lock) : QString();
    // Who wrote it, where it was written: the place its station recorded with it, never the exporter's for
    // another station's event.
    if (!row.readPoint.isEmpty() && isUri(row.readPoint)) {
        e.readPoint = row.readPoint;
        e.bizLocation = isUri(row.bizLocation) ? row.bizLocation : QString();
    } else if (m_place.station.isEmpty() || row.station == m_place.station) {
        e.readPoint = m_place.readPoint;
        e.bizLocation = m_place.bizLocation;
    } else {
        e.readPoint = stationReadPoint(row.station);
        e.bizLocation.clear();
    }
    return true;
}

QString ExportResult::text() const
{
    QString out = QCoreApplication::translate("Epcis", "导出了 %1 个赋码事件（commissioning）。").arg(events);
    if (malformed)
        out += QCoreApplication::translate("Epcis", "%1 行已写入，但记录中的 EPC 不是十六进制，未导出。").arg(malformed);
    if (leftOut.outsideList)
        out += QCoreApplication::translate("Epcis", "%1 行已写入，但不是列表中的行，未导出。").arg(leftOut.outsideList);
    if (leftOut.badTime)
        out += QCoreApplication::translate("Epcis", "%1 行已写入，但记录的时间不可能（无法读出或在将来），未导出。")
                   .arg(leftOut.badTime);
    if (leftOut.total() == 0)
        return out;
    out += QCoreApplication::translate("Epcis", "未导出 %1 行，因为这些标签没有写成：").arg(leftOut.total());
    QStringList why;
    if (leftOut.voided)
        why << QCoreApplication::translate("Epcis", "%1 行作废（结果无法确认，EPC 不再使用）").arg(leftOut.voided);
    if (leftOut.failed)
        why << QCoreApplication::translate("Epcis", "%1 行失败（标签没有写入该 EPC）").arg(leftOut.failed);
    if (leftOut.pending)
        why << QCoreApplication::translate("Epcis", "%1 行待定（写入尚未确认）").arg(leftOut.pending);
    return out + why.join(QCoreApplication::translate("Epcis", "；")) + QCoreApplication::translate("Epcis", "。");
}

bool exportEvents(Journal &journal, const JournalEpcis::Scope &scope, Format format, const Place &place,
                  QIODevice *out, ExportResult &result, QString &error, const QDateTime &creationDate)
{
    result = ExportResult();
    JournalEpcis query(journal);
    const std::optional<QString> name = query.journalName();
    if (!name || !query.leftOut(scope, result.leftOut)) {
        error = query.errorText();
        return false;
    }
    if (!out || !out->isWritable()) {
        error = QCoreApplication::translate("Epcis", "导出文件没有打开。");
        return false;
    }
    const EventMaker maker(*name, place);
    const std::unique_ptr<Writer> writer = makeWriter(format, out);
    writer->begin(creationOrNow(creationDate));
    Event event;
    const bool read = query.forEachWritten(scope, [&](const JournalEpcis::Row &row) {
        if (!maker.make(row, event)) {
            ++result.malformed;
            return true;
        }
        writer->write(event);
        ++result.events;
        return writer->ok();
    }, &result.leftOut);
    if (read)
        writer->finish();
    if (!writer->ok()) {
        error = QCoreApplication::translate("Epcis", "写入导出文件失败：%1").arg(writer->errorText());
        return false;
    }
    if (!read) {
        error = query.errorText();
        return false;
    }
    return true;
}

Place placeOf(const EpcisSettings &settings, const QString &station)
{
    Place place;
    place.readPoint = settings.readPointFor(station);
    place.bizLocation = settings.bizLocation;
    place.station = station;
    return place;
}

bool exportListFile(Journal &journal, const QString &path, Format format, const EpcisSettings &settings,
                    ExportResult &result, QString &error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QCoreApplication::translate("Epcis", "无法创建 %1：%2").arg(path, file.errorString());
        return false;
    }
    JournalEpcis::Scope scope;
    scope.selectedList = true;
    if (!exportEvents(journal, scope, format, placeOf(settings, journal.station()), &file, result, error))
        return false;
    if (!file.commit()) {
        error = QCoreApplication::translate("Epcis", "无法保存 %1：%2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QByteArray document(const QList<Event> &events, Format format, const QDateTime &creationDate)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const std::unique_ptr<Writer> writer = makeWriter(format, &buffer);
    writer->begin(creationOrNow(creationDate));
    for (const Event &e : events)
        writer->write(e);
    writer->finish();
    return buffer.data();
}

} // namespace Epcis
