/*
 * Turns one progress snapshot into two texts: compact JSON, and the Prometheus text format. Both
 * functions work from their arguments alone and keep no state, so they can be called in any order
 * and as often as needed. When the journal could not be read, both stop early and leave the
 * snapshot's counts out, so that old figures don't pass for current ones. A negative age, row
 * count or remainder means unknown: JSON carries it as null, the metrics drop the sample.
 */
#include "render.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace Render {

namespace {

// An invalid time gives an empty string, not null; callers that want null in the JSON test
// isValid() first. A valid one is converted before formatting, so 08:00 at UTC+2 reads
// 06:00:00.000Z.
QString utcText(const QDateTime &t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// Zero is a real figure and stays 0; only a negative one, such as -1, becomes null. JSON numbers
// are doubles here, exact for whole numbers up to 2^53.
QJsonValue numberOrNull(qint64 n)
{
    return n < 0 ? QJsonValue() : QJsonValue(double(n));
}

// Writes into the caller's object, so the counts sit beside its other keys instead of in a nested
// object. A caller must not use one of these six keys for something else, as insert replaces an
// existing value.
void putCounts(QJsonObject &o, const ProgressCounts &c)
{
    o.insert(QStringLiteral("written"), double(c.written));
    o.insert(QStringLiteral("void"), double(c.voided));
    o.insert(QStringLiteral("failed"), double(c.failed));
    o.insert(QStringLiteral("pending"), double(c.pending));
    o.insert(QStringLiteral("locked"), double(c.locked));
    o.insert(QStringLiteral("lockFailed"), double(c.lockFailed));
}

} // namespace

QByteArray progressJson(const ProgressSnapshot &snapshot, const char *journal, const QString &error, double ageSeconds)
{
    QJsonObject root;
    root.insert(QStringLiteral("at"), utcText(snapshot.atUtc));
    root.insert(QStringLiteral("journal"), QLatin1String(journal));
    root.insert(QStringLiteral("ageSeconds"), ageSeconds < 0 ? QJsonValue() : QJsonValue(ageSeconds));
    // Only this exact word cuts the answer short: the reader then gets an error and no lists,
    // stations, cells or products keys at all. With any other word the full body follows and the
    // error text is not sent. qstrcmp compares the characters, where == would compare pointers.
    if (qstrcmp(journal, "unreachable") == 0) {
        root.insert(QStringLiteral("error"), error);
        return QJsonDocument(root).toJson(QJsonDocument::Compact);
    }
    QJsonArray lists;
    for (const ProgressSnapshot::List &l : snapshot.lists) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), double(l.id));
        o.insert(QStringLiteral("kind"), l.kind);
        o.insert(QStringLiteral("name"), l.name);
        o.insert(QStringLiteral("rows"), numberOrNull(l.rows));
        putCounts(o, l.counts);
        o.insert(QStringLiteral("remaining"), numberOrNull(l.remaining));
        // Scales the tags written in the rate window to one minute: 30 tags in 600 seconds give 30
        // * 60 / 600 = 3. The window counts as at least one second, so a zero length cannot divide
        // by zero, and doubles keep the fraction of slow rates.
        o.insert(QStringLiteral("ratePerMinute"), double(l.writtenLastRate) * 60 / double(std::max<qint64>(1, l.rateSeconds)));
        o.insert(QStringLiteral("startedAt"), l.startedUtc.isValid() ? QJsonValue(utcText(l.startedUtc)) : QJsonValue());
        o.insert(QStringLiteral("secondsLeft"), numberOrNull(l.secondsLeft));
        lists.append(o);
    }
    QJsonArray stations;
    for (const ProgressSnapshot::Station &s : snapshot.stations) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), s.name);
        putCounts(o, s.counts);
        QJsonArray perMinute;
        for (qint64 n : s.perMinute)
            perMinute.append(double(n));
        o.insert(QStringLiteral("perMinute"), perMinute);
        o.insert(QStringLiteral("heldRows"), double(s.heldRows));
        o.insert(QStringLiteral("ratePerMinute"), double(s.writtenLastRate) * 60 / double(std::max<qint64>(1, s.rateSeconds)));
        o.insert(QStringLiteral("pendingEpc"), s.pendingEpc.isEmpty() ? QJsonValue() : QJsonValue(s.pendingEpc));
        if (s.lastEventUtc.isValid()) {
            QJsonObject last;
            last.insert(QStringLiteral("utc"), utcText(s.lastEventUtc));
            last.insert(QStringLiteral("result"), s.lastResult);
            last.insert(QStringLiteral("epc"), s.lastEpc);
            // Counted to the moment of the snapshot, not to the moment of this call, so it does
            // not grow while the same snapshot is served again; ageSeconds covers that part.
            // secsTo gives whole seconds.
            last.insert(QStringLiteral("secondsAgo"), double(s.lastEventUtc.secsTo(snapshot.atUtc)));
            o.insert(QStringLiteral("lastEvent"), last);
        } else {
            // The key is present even without an event, so a reader tests for null and not for a
            // missing key.
            o.insert(QStringLiteral("lastEvent"), QJsonValue());
        }
        o.insert(QStringLiteral("state"), s.state);
        o.insert(QStringLiteral("alarm"), s.alarm);
        o.insert(QStringLiteral("alarmKind"), s.alarmKind);
        if (s.lastVoid.utc.isValid()) {
            QJsonObject v;
            v.insert(QStringLiteral("kind"), s.lastVoid.kind);
            v.insert(QStringLiteral("text"), s.lastVoid.text);
            v.insert(QStringLiteral("utc"), utcText(s.lastVoid.utc));
            o.insert(QStringLiteral("lastVoid"), v);
        } else {
            o.insert(QStringLiteral("lastVoid"), QJsonValue());
        }
        o.insert(QStringLiteral("statusAt"), s.statusUtc.isValid() ? QJsonValue(utcText(s.statusUtc)) : QJsonValue());
        stations.append(o);
    }
    QJsonArray cells;
    // A cell holds the counts of one list at one station. It carries only the list's id, which a
    // reader matches with the id in lists to find the name.
    for (const ProgressSnapshot::Cell &c : snapshot.cells) {
        QJsonObject o;
        o.insert(QStringLiteral("list"), double(c.listId));
        o.insert(QStringLiteral("station"), c.station);
        putCounts(o, c.counts);
        cells.append(o);
    }
    // The tags written by scan, per product.
    QJsonArray products;
    for (const ProgressSnapshot::Product &p : snapshot.products) {
        QJsonObject o;
        o.insert(QStringLiteral("gtin"), p.gtin);
        o.insert(QStringLiteral("name"), p.name);
        putCounts(o, p.counts);
        products.append(o);
    }
    // insert stores the array as it is at that moment, so the arrays go in only once they are
    // filled. The order of these calls does not show in the output, as QJsonObject keeps its keys
    // sorted.
    root.insert(QStringLiteral("lists"), lists);
    root.insert(QStringLiteral("products"), products);
    root.insert(QStringLiteral("stations"), stations);
    root.insert(QStringLiteral("cells"), cells);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Escapes the three characters that would end or break a quoted label value. A single pass over
// the input keeps the added backslashes from being escaped again: a"b\c becomes a\"b\\c. Working
// on bytes is sound, because every byte of a multi-byte UTF-8 character is 0x80 or above and
// cannot equal one of the three.
QByteArray labelValue(const QString &value)
{
    QByteArray out;
    for (char c : value.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray metrics(const ProgressSnapshot &snapshot, bool reachable, bool slow, double ageSeconds)
{
    QByteArray out;
    // Starts a metric family. The format wants all samples of a family together under its header,
    // which is why the cells and the stations are walked once per family instead of once overall.
    // The help text goes out unescaped, so it must hold no newline or backslash.
    auto family = [&out](const char *name, const char *type, const char *help) {
        out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    };
    family("tagmill_journal_up", "gauge", "1 when the journal could be read.");
    out += QByteArray("tagmill_journal_up ") + (reachable ? "1" : "0") + '\n';
    family("tagmill_journal_slow", "gauge", "1 while a read of the journal takes longer than a refresh.");
    out += QByteArray("tagmill_journal_slow ") + (slow ? "1" : "0") + '\n';
    // With no age to report the header is left out too, not just the sample.
    if (ageSeconds >= 0) {
        family("tagmill_journal_snapshot_age_seconds", "gauge", "Age of the figures served, in seconds.");
        out += "tagmill_journal_snapshot_age_seconds " + QByteArray::number(ageSeconds, 'f', 3) + '\n';
    }
    // The scrape still succeeds and carries tagmill_journal_up 0, which an alert can test, while
    // the count series are absent instead of frozen at their last values.
    if (!reachable)
        return out;

    // Cells know their list by id only. For an id that is not among the snapshot's lists, value()
    // returns an empty string and list_name comes out empty.
    QHash<qint64, QString> listNames;
    for (const ProgressSnapshot::List &l : snapshot.lists)
        listNames.insert(l.id, l.name);
    family("tagmill_tags", "gauge", "Tag events in the journal, by list, station and result.");
    for (const ProgressSnapshot::Cell &c : snapshot.cells) {
        // The label text stops inside the open quote of result; the loop adds the word and closes
        // it, giving for instance tagmill_tags{list="7",list_name="A",station="S1",result="void"}
        // 3.
        const QByteArray labels = "list=\"" + QByteArray::number(c.listId) + "\",list_name=\""
                                  + labelValue(listNames.value(c.listId)) + "\",station=\"" + labelValue(c.station)
                                  + "\",result=\"";
        // All three results are written even when zero, so a series exists before its first void
        // or failure.
        const std::pair<const char *, qint64> results[] = {
            {"written", c.counts.written}, {"void", c.counts.voided}, {"failed", c.counts.failed}};
        for (const auto &r : results)
            out += "tagmill_tags{" + labels + r.first + "\"} " + QByteArray::number(r.second) + '\n';
    }
    family("tagmill_tag_locks", "gauge",
           "Written tags by list, station and lock: proven locked, or the lock failed (not locked, unknown, half).");
    for (const ProgressSnapshot::Cell &c : snapshot.cells) {
        // A cell without any lock result gets no lock series. As soon as one of the two counts is
        // above zero both are written, the other possibly as 0.
        if (c.counts.locked == 0 && c.counts.lockFailed == 0)
            continue;
        const QByteArray labels = "list=\"" + QByteArray::number(c.listId) + "\",list_name=\""
                                  + labelValue(listNames.value(c.listId)) + "\",station=\"" + labelValue(c.station)
                                  + "\",lock=\"";
        out += "tagmill_tag_locks{" + labels + "locked\"} " + QByteArray::number(c.counts.locked) + '\n';
        out += "tagmill_tag_locks{" + labels + "failed\"} " + QByteArray::number(c.counts.lockFailed) + '\n';
    }
    family("tagmill_product_tags", "gauge", "Tags written by scan, by product (GTIN-14) and result.");
    for (const ProgressSnapshot::Product &p : snapshot.products) {
        const QByteArray labels = "gtin=\"" + labelValue(p.gtin) + "\",result=\"";
        const std::pair<const char *, qint64> results[] = {
            {"written", p.counts.written}, {"void", p.counts.voided}, {"failed", p.counts.failed}};
        for (const auto &r : results)
            out += "tagmill_product_tags{" + labels + r.first + "\"} " + QByteArray::number(r.second) + '\n';
    }
    family("tagmill_list_remaining_rows", "gauge", "Rows of a list neither written, void nor in hand.");
    // A list with an unknown remainder is skipped, since a negative gauge would distort sums; a
    // finished list still reports 0.
    for (const ProgressSnapshot::List &l : snapshot.lists)
        if (l.remaining >= 0)
            out += "tagmill_list_remaining_rows{list=\"" + QByteArray::number(l.id) + "\",list_name=\""
                   + labelValue(l.name) + "\"} " + QByteArray::number(l.remaining) + '\n';
    family("tagmill_station_last_event_seconds", "gauge", "Seconds since the station's last tag event.");
    // A station without an event has no sample, because no number of seconds could say that. The
    // rest are measured in milliseconds up to the snapshot's time, so 1500 ms reads 1.500, and the
    // snapshot's age has to be added to get the time elapsed by now.
    for (const ProgressSnapshot::Station &s : snapshot.stations)
        if (s.lastEventUtc.isValid())
            out += "tagmill_station_last_event_seconds{station=\"" + labelValue(s.name) + "\"} "
                   + QByteArray::number(s.lastEventUtc.msecsTo(snapshot.atUtc) / 1000.0, 'f', 3) + '\n';
    family("tagmill_station_held_rows", "gauge", "Rows of the blocks a station holds, not yet written or void.");
    // Unlike the family above, this one has a sample for every station, including those that hold
    // nothing.
    for (const ProgressSnapshot::Station &s : snapshot.stations)
        out += "tagmill_station_held_rows{station=\"" + labelValue(s.name) + "\"} " + QByteArray::number(s.heldRows)
               + '\n';
    return out;
}

} // namespace Render
