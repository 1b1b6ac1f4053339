// Scripted reader on a real pseudo-terminal: the library opens slavePath()
// with CommOpen, a thread on the master side records and answers.
#pragma once

#include <string>
#include <thread>

#include "scriptedpeer.h"

// Line speed a terminal descriptor is set to, in baud (0 for other speeds, -1 on error).
int lineSpeedOf(int fd);

class PtyPeer : public ScriptedPeer {
public:
    PtyPeer();   // throws std::runtime_error when no pty can be had
    ~PtyPeer() override;

    const std::string &slavePath() const { return slavePath_; }
    // The line speed the host set on the slave side (read back with tcgetattr).
    int lineSpeed() const;
    // The peer's own descriptor of the slave side (for termios checks).
    int slaveFd() const { return slave_; }
    // Writes bytes to the host at once, outside the script.
    void send(const Bytes &bytes);

private:
    void run();
    void writeAll(const Bytes &b);

    int master_ = -1;
    int slave_ = -1;  // kept open so the master never sees a hang-up
    std::string slavePath_;
    std::thread thread_;
};
