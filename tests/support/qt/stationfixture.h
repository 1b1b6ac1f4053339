#pragma once

#include <readersim/simulator.h>

#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>

// A station test's surroundings: a simulated reader on a real pseudo-terminal
// with one blank Gen2 tag in its field, and a temporary working directory whose config.ini maps COM1 to it, so that
// SendReader::open("COM1") reaches the simulator. The old working directory is
// restored on destruction. Create it after the QCoreApplication (QTEST_MAIN does).
class StationFixture
{
public:
    explicit StationFixture(const readersim::Options &options = readersim::Options());
    ~StationFixture();
    StationFixture(const StationFixture &) = delete;
    StationFixture &operator=(const StationFixture &) = delete;

    // False when the simulator or the directory could not be set up.
    bool isValid() const;
    readersim::SimulatedReader &simulator();
    // The reader goes away as if unplugged: the simulator and its pty end (and the link of mapThroughLink() with
    // them, as udev removes a by-id name). simulator() is not to be used after, until plugIn().
    void unplug() { m_sim.reset(); }
    // COM1 names a link in the working directory to the simulator's pty, as /dev/serial/by-id names a USB
    // adapter; the simulator starts again for it with `options` (and one blank tag). False when it cannot.
    bool mapThroughLink(const readersim::Options &options = readersim::Options());
    // The reader is plugged in again: a new simulator at a new pty, with an empty field. The link of
    // mapThroughLink() follows it; without one, COM1 is mapped to the new pty.
    bool plugIn(const readersim::Options &options = readersim::Options());
    // The link of mapThroughLink(); empty without one.
    QString linkPath() const { return m_link; }
    // The pty that COM1 stands for.
    QString devicePath() const;
    QString workDir() const;
    QString configPath() const;

    // Sets or removes one key of config.ini, "Section/key" (e.g. "Write/timeout").
    void setConfig(const QString &key, const QVariant &value);
    void removeConfig(const QString &key);
    // Replaces config.ini by `text` exactly as given (for values QSettings would
    // not write itself); with `withPorts` the Ports section is added after it.
    void writeConfigText(const QString &text, bool withPorts = true);
    // Removes config.ini altogether (COM1 is then unmapped).
    void removeConfigFile();
    // The Ports section mapping COM1 to the simulator, as text.
    QString portsSection() const;

    // The field holds exactly `tag` from now on.
    void putTag(const readersim::Gen2Tag &tag);
    // A copy of the index-th Gen2 tag in the field (an empty tag when there is none).
    readersim::Gen2Tag tagInField(size_t index = 0);

private:
    void touchConfig();

    QString m_oldDir;
    QTemporaryDir m_dir;
    std::unique_ptr<readersim::SimulatedReader> m_sim;
    QString m_link;
    int m_writes = 0;
};
