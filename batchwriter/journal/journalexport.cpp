/*
 * Streams one list's events as CSV to an open device. Rows are read forward only and gathered in a
 * buffer that is written out in chunks, so memory does not grow with the journal; after a failure
 * the device may hold part of the export.
 */
#include "journal.h"

#include "csvfield.h"

#include "journal_p.h"
#include "journalsql.h"

#include <QIODevice>
#include <QSqlQuery>

#include <cstring>

using namespace JournalDetail;

// Appends one field, quoted only if needed: a"b becomes "a""b".
void appendCsvField(QByteArray &out, const QString &value)
{
    QByteArray utf8 = value.toUtf8();
    // Spreadsheets take such a first character as a formula, so =1+1 becomes '=1+1. NUL is
    // excluded because strchr also matches the string's terminator.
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
    for (const char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

namespace {

// A short write counts as a failure.
bool writeAll(QIODevice *out, const QByteArray &data)
{
    return out->write(data) == data.size();
}

// The order must match the columns of selectExport, which are read by index.
const char *const csvColumns[] = {"id",  "utc", "station", "list",     "row",   "epc",
                                  "tid", "epc_before", "attempts", "result", "epc_read_back"};

} // namespace

bool Journal::exportCsv(QIODevice *out)
{
    if (!usable(true))
        return false;
    if (!out || !out->isWritable())
        return fail(tr("The export file is not open for writing."));
    const QString what = tr("Cannot export the journal");
    // The UTF-8 byte order mark lets spreadsheets recognise the encoding.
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
    q.prepare(QLatin1String(JournalSql::selectExport));
    q.addBindValue(m_listId);
    if (!q.exec())
        return failQuery(what, q.lastError());
    const int chunk = 64 * 1024;
    while (q.next()) {
        for (int i = 0; i < columns; ++i) {
            if (i)
                buffer += ',';
            appendCsvField(buffer, q.value(i).toString());
        }
        buffer += "\r\n";
        if (buffer.size() >= chunk) {
            if (!writeAll(out, buffer))
                return fail(what + QStringLiteral(": ") + out->errorString());
            buffer.clear();
        }
    }
    if (q.lastError().isValid())
        return failQuery(what, q.lastError());
    // Writes the last partial chunk; for an empty list, this is just the header.
    if (!writeAll(out, buffer))
        return fail(what + QStringLiteral(": ") + out->errorString());
    return true;
}
