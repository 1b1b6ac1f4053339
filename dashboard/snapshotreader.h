#pragma once

#include "journal/journalprogress.h"

#include <QObject>
#include <QString>

#include <memory>

class QThread;
class QTimer;

// The journal read beside the server: a thread of its own, with its own connection, reads the journal about every
// `intervalMs` while anyone asked in the last `lingerMs`; the serving thread takes the last snapshot at once,
// whatever the journal does. Each statement and lock wait has its time-out; a read that still takes longer than
// `deadlineMs` (a server that stopped answering, the network gone) has its connection cut, and the next read
// connects anew.
class SnapshotReader : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString journal;
        int idleSeconds = 60;
        int settleSeconds = 30;
        int intervalMs = 1000;
        int statementMs = 5000;
        int lockMs = 4000;
        int slowMs = 2000;     // a read in flight longer than this: the data shown is "slow"
        int deadlineMs = 8000; // and longer than this: "unreachable", and the read is cut
        int lingerMs = 60000;
    };
    enum class Health { Ok, Slow, Unreachable };
    struct View
    {
        std::shared_ptr<const ProgressSnapshot> snapshot; // the last read that succeeded; null: none yet
        Health health = Health::Slow;
        QString error;          // why, when unreachable
        double ageSeconds = -1; // of the snapshot; -1: none
    };

    explicit SnapshotReader(const Options &options, QObject *parent = nullptr);
    ~SnapshotReader() override;

    // Waits (blocking) for the first read to end, at most `ms`.
    bool waitForFirstRead(int ms);
    // The journal as last read; counts as a client's wish for fresh data.
    View view();

    // A libpq URI given the network time-outs that it does not set itself: without them a read from a server that
    // went silent waits for the system's TCP time-out.
    static QString withNetworkTimeouts(const QString &location);

    struct Shared;

private:
    void watch();

    Options m_options;
    std::shared_ptr<Shared> m_shared;
    QThread *m_thread = nullptr;
    QTimer *m_watchdog = nullptr;
};
