/*
 * Writes one list of the journal as CSV text to an open device and proposes a file name for it.
 * The export reads the journal's clock once, then runs two queries over the list, first the
 * stations' writes and then those made by hand, and turns each accepted row into a line of escaped
 * fields. Lines gather in a buffer that goes to the device in chunks. Rows that fail the checks
 * are counted instead of written, and both counts come back through optional pointers.
 */
#include "journal/journal.h"

#include "csvfield.h"

#include "journal/journalsql.h"
#include "journal_p.h"

#include <QDate>
#include <QFileInfo>
#include <QIODevice>
#include <QSqlQuery>

#include <cstring>

using namespace JournalDetail;

// Appends the value as UTF-8 and quotes it only where CSV needs it. Spreadsheets take a leading =,
// +, -, @, tab or CR for a formula, so such a value gets an apostrophe first: =1+1 becomes '=1+1.
void appendCsvField(QByteArray &out, const QString &value)
{
    QByteArray utf8 = value.toUtf8();
    // strchr also finds the terminating NUL of its string, so a value that starts with a NUL byte
    // has to be ruled out beforehand.
    if (!utf8.isEmpty() && utf8.front() != '\0' && std::strchr("=+-@\t\r", utf8.front()))
        utf8.prepend('\'');
    bool quote = false;
    for (const char c : utf8) {
        if (c == ',' || c == '"' || c == '\n' || c == '\r') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        out += utf8;
        return;
    }
    out += '"';
    // Inside quotes a quote is doubled: 5" tag is written as "5"" tag".
    for (const char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

namespace {

// A short write counts as a failure, and so does the -1 of a device error, which never equals a
// size.
bool writeAll(QIODevice *out, const QByteArray &data)
{
    return out->write(data) == data.size();
}

// The order must match the fields array in exportCsv: the static_assert there compares only the
// counts, so two swapped entries would still compile.
const char *const csvColumns[] = {"id",  "time", "utc", "station", "list", "list_sha256", "row", "epc",
                                  "tid", "epc_before", "attempts", "result", "epc_read_back", "lock",
                                  "key_fingerprint", "written_by", "list_name", "gtin", "serial", "sscc",
                                  "serial_source", "scan_text", "scan_ais"};

// The list as the operator knows it: a file by its name, a generated list by its first EPC and scale.
QString listName(const ListIdentity &list)
{
    return list.kind == QLatin1String("file") ? list.fileName : list.key();
}

// The journal's UTC text as local time with its offset ("2024-05-01T10:00:00.000+02:00"); empty when it is
// no time.
QString localTime(const QString &utc)
{
    const QDateTime t = QDateTime::fromString(utc, Qt::ISODateWithMs);
    if (!t.isValid())
        return QString();
    // The offset is the one in force at that moment, so summer and winter times differ. The fixed
    // offset also makes toString write it out, which it does not do for plain local time.
    return t.toOffsetFromUtc(t.toLocalTime().offsetFromUtc()).toString(Qt::ISODateWithMs);
}

} // namespace

// The last suffix of a file is dropped and the day added: list.may.csv on 2024-05-01 gives
// list.may_2024-05-01.csv. The cut to 80 characters comes before the day and .csv are added, so
// these stay whole.
QString Journal::csvExportName(const ListIdentity &list, const QDate &day)
{
    QString name;
    if (list.kind == QLatin1String("file"))
        name = QFileInfo(list.fileName).completeBaseName();
    else if (list.kind == QLatin1String("generated"))
        name = list.firstEpc.trimmed().toUpper() + QLatin1Char('-') + list.scale.trimmed();
    // Bounded, and nothing Windows or Linux refuses in a name, nor a leading dot.
    name.truncate(80);
    for (QChar &c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c))
            c = QLatin1Char('_');
    }
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    // Reached by a list of another kind, and by names that hold only dots or blanks.
    if (name.trimmed().isEmpty())
        name = QStringLiteral("tagmill");
    return name + QLatin1Char('_') + day.toString(Qt::ISODate) + QStringLiteral(".csv");
}

// On failure the device may already hold part of the export; *rows then stays 0.
bool Journal::exportCsv(QIODevice *out, qint64 *rows, qint64 *leftOut)
{
    if (rows)
        *rows = 0;
    if (leftOut)
        *leftOut = 0;
    if (!usable(true))
        return false;
    if (!out || !out->isWritable())
        return fail(tr("The export file is not open for writing."));
    const QString what = tr("Cannot export the journal");
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding.
    QByteArray buffer("\xEF\xBB\xBF");
    const int columns = int(std::size(csvColumns));
    for (int i = 0; i < columns; ++i) {
        if (i)
            buffer += ',';
        buffer += csvColumns[i];
    }
    buffer += "\r\n";

    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // The journal's clock (the server's, on a server): a time further ahead is none.
    if (!q.exec(JournalSql::withNow(JournalSql::selectNow, dialect())) || !q.next())
        return failQuery(what, q.lastError());
    QDateTime latest = QDateTime::fromString(q.value(0).toString(), Qt::ISODateWithMs);
    latest = (latest.isValid() ? latest : QDateTime::currentDateTimeUtc()).addSecs(kFutureSkewSeconds);
    q.finish();
    const QString list = listName(m_list);
    // The operator's name of the list, else the same as `list`.
    const QString named = m_list.name.isEmpty() ? list : m_list.name;
    const QString hash = m_list.kind == QLatin1String("file") ? m_list.contentHash.toLower() : QString();
    const int chunk = 64 * 1024;
    qint64 written = 0, skipped = 0;
    // Both statements must give the same 18 columns in the same order, as the loop reads them by
    // position.
    for (const char *sql : {JournalSql::selectExport, JournalSql::selectExportByHand}) {
        const bool byHand = sql == JournalSql::selectExportByHand;
        q.prepare(QLatin1String(sql));
        q.addBindValue(m_listId);
        if (!q.exec())
            return failQuery(what, q.lastError());
        while (q.next()) {
            const QString utc = q.value(1).toString();
            bool isRow = false;
            const qint64 row = q.value(3).toLongLong(&isRow);
            // What is no tag of the list is left out, and counted.
            const QDateTime at = QDateTime::fromString(utc, Qt::ISODateWithMs);
            // Rows count from 0: in a list of 100 rows, 99 passes and 100 is left out. A negative
            // m_listRows switches the upper bound off.
            if (!isRow || row < 0 || (m_listRows >= 0 && row >= m_listRows) || !at.isValid() || at > latest) {
                ++skipped;
                continue;
            }
            // The prefix keeps the ids of the two queries apart, 7 and hand-7. Rows are printed
            // from 1.
            const QString fields[] = {byHand ? QStringLiteral("hand-") + q.value(0).toString() : q.value(0).toString(),
                                      localTime(utc), utc, q.value(2).toString(), list, hash,
                                      QString::number(row + 1), q.value(4).toString(), q.value(5).toString(),
                                      q.value(6).toString(), q.value(7).toString(), q.value(8).toString(),
                                      q.value(9).toString(), q.value(10).toString(), q.value(11).toString(),
                                      byHand ? QStringLiteral("hand") : QStringLiteral("station"), named,
                                      q.value(12).toString(), q.value(13).toString(), q.value(14).toString(),
                                      q.value(15).toString(), q.value(16).toString(), q.value(17).toString()};
            static_assert(std::size(fields) == std::size(csvColumns));
            for (int i = 0; i < columns; ++i) {
                if (i)
                    buffer += ',';
                appendCsvField(buffer, fields[i]);
            }
            buffer += "\r\n";
            ++written;
            if (buffer.size() >= chunk) {
                if (!writeAll(out, buffer))
                    return fail(what + QStringLiteral(": ") + out->errorString());
                buffer.clear();
            }
        }
        // next() returns false at the end and on an error alike; without this check a broken read
        // would pass for a complete export.
        if (q.lastError().isValid())
            return failQuery(what, q.lastError());
        q.finish();
    }
    if (leftOut)
        *leftOut = skipped;
    // Writes what is left since the last chunk; for an empty list that is the header line.
    if (!writeAll(out, buffer))
        return fail(what + QStringLiteral(": ") + out->errorString());
    if (rows)
        *rows = written;
    return true;
}
