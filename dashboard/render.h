#pragma once

#include "journal/journalprogress.h"

#include <QByteArray>
#include <QString>

// The journal's progress as the dashboard gives it out: the data, not the page. Every text of the journal
// goes out as a JSON string or an escaped label value, never as markup.
namespace Render {

// /api/progress. Without the journal: {"journal": "unreachable", "error": ..., "at": ...}.
QByteArray progressJson(const ProgressSnapshot &snapshot, bool reachable, const QString &error);
// /metrics, Prometheus' text format 0.0.4.
QByteArray metrics(const ProgressSnapshot &snapshot, bool reachable);
// A label value in Prometheus' text format: backslash, double quote and line feed escaped.
QByteArray labelValue(const QString &value);

} // namespace Render
