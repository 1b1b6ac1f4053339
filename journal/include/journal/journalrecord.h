#pragma once

#include "journal/journal.h"

#include <QFile>
#include <QStringList>
#include <QString>

#include <optional>
#include <vector>

// One event as this station committed it to a journal.
struct RecordedEvent
{
    QString identity; // of the journal it was committed to
    QString listKey;  // ListIdentity::key() of its list
    qint64 id = -1;   // in that journal
    QString utc;
    QString station;
    int row = -1;
    QString epc;
    QString tid;
    QString epcBefore;
    QString process;
    TagResult result = TagResult::Pending;
    int attempts = 0;
    QString readBack;
    // A tag written by scan: its GTIN and serial (or SSCC), where the serial came from, the scan; and the first
    // serial of its product's list, which a journal that lacks the list is given again.
    std::optional<TagSerial> serial;
    qint64 firstSerial = -1;
};

// What this station itself committed to a journal lately, kept in a file of its own beside config.ini
// (journal-record.log), so that a journal that comes back without its last commits (a standby promoted, a backup
// restored) is told from the one the station wrote on. Every intent and outcome is appended and flushed to disk
// once the journal has committed it and before the reader is touched; the file keeps the latest `keep` events
// (it is rewritten with them once it holds twice as many lines), so it stays small however long the station runs.
//
// Lines: one event, or one outcome of an event by its journal id, each with a checksum; a line cut short by a
// crash fails its checksum and is left out (its event had not reached the reader). An event of a tag written by
// scan carries its serial's fields after those of a list's event, which stay as they were: a record of either
// kind reads in either build that knows it.
class JournalRecord
{
public:
    using Event = RecordedEvent;

    static QString fileName() { return QStringLiteral("journal-record.log"); }

    explicit JournalRecord(const QString &path, int keep = 1000);

    // Reads the file (a missing one is an empty record). False with `error` when it cannot be read.
    bool load(QString &error);
    // Appends `event` (an event of the same journal, list, row, EPC and TID replaces the one recorded before),
    // flushed to disk. False with `error` when it cannot be written.
    bool add(const Event &event, QString &error);
    // The outcome of the latest recorded event with journal id `id`, flushed to disk.
    bool settle(const QString &identity, qint64 id, TagResult result, int attempts, const QString &readBack,
                QString &error);

    // The recorded events of one journal and list, oldest first.
    std::vector<Event> events(const QString &identity, const QString &listKey) const;
    // The lists of one journal whose events carry serials (scan mode's), in the order first recorded.
    QStringList serialLists(const QString &identity) const;
    // Older events were dropped to keep the file small: a journal that lacks the oldest one kept may lack older
    // ones too.
    bool trimmed() const { return m_trimmed; }
    QString path() const { return m_path; }

private:
    bool append(const QString &line, QString &error);
    bool compact(QString &error);
    void apply(const Event &event);
    static QString sameKey(const Event &event);

    QString m_path;
    int m_keep;
    std::vector<Event> m_events;
    int m_lines = 0;
    bool m_trimmed = false;
    QFile m_file;
};
