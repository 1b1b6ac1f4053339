#pragma once

#include <QByteArray>
#include <QString>

// One field of a CSV export, as every export of the station writes it. RFC 4180
// quoting: a field holding a comma, a quote or a line break is quoted, and its quotes
// doubled. A field a spreadsheet would take as a formula (its first character =, +,
// -, @, a tab or a carriage return) gets a leading ', which spreadsheets show as text.
void appendCsvField(QByteArray &out, const QString &value);
