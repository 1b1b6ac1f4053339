/*
 * Surrounds a test with an in-process simulated reader and a temporary working directory, joined
 * by the COM1 entry in config.ini. The constructor sets up both, and isValid() must be checked
 * before simulator(), putTag() or tagInField(), which use the simulator unchecked. Replacing the
 * simulator can change its device path, so plugIn() and mapThroughLink() keep COM1 pointing at the
 * current one. Changes to the settings end in touchConfig(), so that the code under test sees
 * them.
 */
#include "stationfixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>

StationFixture::StationFixture(const readersim::Options &options)
    : m_oldDir(QDir::currentPath())
{
    m_sim = readersim::SimulatedReader::startPty(options);
    if (!m_dir.isValid())
        return;
    // Code that looks for config.ini by relative name now finds this fixture's file.
    QDir::setCurrent(m_dir.path());
    if (!m_sim)
        return;
    setConfig(QStringLiteral("Ports/COM1"), devicePath());
    m_sim->withDevice([](readersim::Device &d) { d.addBlankGen2Tag(); });
}

StationFixture::~StationFixture()
{
    // Leaves the directory first, because m_dir deletes it once this body has run.
    QDir::setCurrent(m_oldDir);
    m_sim.reset();
}

bool StationFixture::isValid() const
{
    // The current path may come back with symbolic links resolved, so it is compared with the
    // canonical form.
    return m_sim && m_dir.isValid() && QDir::currentPath() == QDir(m_dir.path()).canonicalPath();
}

readersim::SimulatedReader &StationFixture::simulator()
{
    return *m_sim;
}

bool StationFixture::mapThroughLink(const readersim::Options &options)
{
    if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("serial/by-id")))
        return false;
    m_link = m_dir.filePath(QStringLiteral("serial/by-id/usb-Tagmill_Simulated_Reader_0001-if00-port0"));
    // The old simulator goes before the new one starts, so two never run side by side.
    m_sim.reset();
    m_sim = readersim::SimulatedReader::startPty(options, m_link.toStdString());
    if (!m_sim)
        return false;
    setConfig(QStringLiteral("Ports/COM1"), m_link);
    m_sim->withDevice([](readersim::Device &d) { d.addBlankGen2Tag(); });
    return true;
}

bool StationFixture::plugIn(const readersim::Options &options)
{
    m_sim = readersim::SimulatedReader::startPty(options, m_link.toStdString());
    if (!m_sim)
        return false;
    // A new pty may have another name, so COM1 must be rewritten. With a link the entry stays
    // right, since only the link's target changes.
    if (m_link.isEmpty())
        setConfig(QStringLiteral("Ports/COM1"), devicePath());
    return true;
}

QString StationFixture::devicePath() const
{
    return m_sim ? QString::fromStdString(m_sim->devicePath()) : QString();
}

QString StationFixture::workDir() const
{
    return m_dir.path();
}

QString StationFixture::configPath() const
{
    return m_dir.filePath(QStringLiteral("config.ini"));
}

// The inner block ends QSettings before touchConfig(), so no later write by it can replace the
// time stamp set there.
void StationFixture::setConfig(const QString &key, const QVariant &value)
{
    {
        QSettings settings(configPath(), QSettings::IniFormat);
        settings.setValue(key, value);
        settings.sync();
    }
    touchConfig();
}

void StationFixture::removeConfig(const QString &key)
{
    {
        QSettings settings(configPath(), QSettings::IniFormat);
        settings.remove(key);
        settings.sync();
    }
    touchConfig();
}

void StationFixture::writeConfigText(const QString &text, bool withPorts)
{
    QFile file(configPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QByteArray bytes = text.toUtf8();
    if (withPorts) {
        // Without a line end, a text such as timeout=5 would run into the [Ports] heading.
        if (!bytes.isEmpty() && !bytes.endsWith('\n'))
            bytes += '\n';
        bytes += portsSection().toUtf8();
    }
    file.write(bytes);
    file.close();
    touchConfig();
}

void StationFixture::removeConfigFile()
{
    QFile::remove(configPath());
}

QString StationFixture::portsSection() const
{
    return QStringLiteral("[Ports]\nCOM1=%1\n").arg(devicePath());
}

void StationFixture::putTag(const readersim::Gen2Tag &tag)
{
    // Clearing and adding happen in one callback, leaving this tag alone in the field whatever was
    // there.
    m_sim->withDevice([&](readersim::Device &d) {
        d.clearField();
        d.addGen2Tag(tag);
    });
}

readersim::Gen2Tag StationFixture::tagInField(size_t index)
{
    readersim::Gen2Tag copy;
    m_sim->withDevice([&](readersim::Device &d) {
        const std::vector<readersim::Gen2Tag *> tags = d.gen2InField();
        // The tag is copied inside the callback, so no pointer into the device outlives it; an
        // index past the end leaves the default tag.
        if (index < tags.size())
            copy = *tags[index];
    });
    return copy;
}

// QSettings keeps parsed files in a process-wide cache and re-reads one only
// when its size or time stamp changed; two quick writes of the same size could
// otherwise leave the code under test reading the old contents.
void StationFixture::touchConfig()
{
    QFile file(configPath());
    if (!file.open(QIODevice::ReadWrite))
        return;
    // The growing counter sets writes within the same second apart: the first is stamped 3601
    // seconds ahead, the second 3602. The extra hour keeps these stamps clear of those from
    // ordinary writes.
    file.setFileTime(QDateTime::currentDateTime().addSecs(3600 + ++m_writes), QFileDevice::FileModificationTime);
}
