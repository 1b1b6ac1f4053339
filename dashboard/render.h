#pragma once

#include "journal/journalprogress.h"

#include <QByteArray>
#include <QString>

// The journal's progress as the dashboard gives it out: the data, not the page. Every text of the journal
// goes out as a JSON string or an escaped label value, never as markup.
namespace Render {

// /api/progress: "journal" is "ok", "slow" (a read takes long: the figures are the last ones read) or "unreachable"
// ({"journal": "unreachable", "error": ..., "at": ..., "ageSeconds": ...} without figures). "at" is the time of the
// figures, "ageSeconds" their age (null: none read yet). "products": the tags written by scan per GTIN.
QByteArray progressJson(const ProgressSnapshot &snapshot, const char *journal, const QString &error, double ageSeconds);
inline QByteArray progressJson(const ProgressSnapshot &snapshot, bool reachable, const QString &error)
{
    return progressJson(snapshot, reachable ? "ok" : "unreachable", error, 0);
}
// /metrics, Prometheus' text format 0.0.4; the figures only when `reachable`. `ageSeconds` < 0: none read yet.
QByteArray metrics(const ProgressSnapshot &snapshot, bool reachable, bool slow, double ageSeconds);
inline QByteArray metrics(const ProgressSnapshot &snapshot, bool reachable)
{
    return metrics(snapshot, reachable, false, 0);
}
// A label value in Prometheus' text format: backslash, double quote and line feed escaped.
QByteArray labelValue(const QString &value);

} // namespace Render
