// Files given by name are read only when they are regular files: a FIFO, a device, a folder or a link to one
// is refused at once with a message that names it, and a secret readable by others is refused.
#include "config/inifile.h"
#include "config/regularfile.h"
#include "epcis/epcissettings.h"
#include "station/customfile.h"
#include "station/epclistmodel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>

namespace {

enum class Kind
{
    Regular,
    Fifo,
    Folder,
    LinkToFifo,
    LinkToDevice,
};

// Makes `path` of `kind`; a regular file holds `content`, with `mode`.
bool make(const QString &path, Kind kind, const QByteArray &content, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Kind::Regular: {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            return false;
        f.close();
        return ::chmod(name.constData(), mode) == 0;
    }
    case Kind::Fifo:
        return ::mkfifo(name.constData(), 0600) == 0;
    case Kind::Folder:
        return QDir().mkdir(path);
    case Kind::LinkToFifo: {
        const QByteArray fifo = name + ".fifo";
        return ::mkfifo(fifo.constData(), 0600) == 0 && ::symlink(fifo.constData(), name.constData()) == 0;
    }
    case Kind::LinkToDevice:
        return ::symlink("/dev/zero", name.constData()) == 0;
    }
    return false;
}

// Runs `read` on a thread and waits for it a bounded time. A read that blocks in the open of a FIFO is let go by
// opening the FIFO's other end, so that the test fails instead of hanging.
bool finishes(const QString &path, const std::function<void()> &read)
{
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
        return true;
    const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    done.wait();
    return false;
}

} // namespace

class TestRegularFiles : public QObject
{
    Q_OBJECT

private slots:
    void refusesWhatIsNoFile_data();
    void refusesWhatIsNoFile();
    void secretOpenToOthers_data();
    void secretOpenToOthers();
};

void TestRegularFiles::refusesWhatIsNoFile_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("regular file") << int(Kind::Regular) << true;
    QTest::newRow("FIFO") << int(Kind::Fifo) << false;
    QTest::newRow("folder") << int(Kind::Folder) << false;
    QTest::newRow("link to a FIFO") << int(Kind::LinkToFifo) << false;
    QTest::newRow("link to /dev/zero") << int(Kind::LinkToDevice) << false;
}

// config.ini (the settings reader and the EPCIS settings), a custom sequence file and a token file.
void TestRegularFiles::refusesWhatIsNoFile()
{
    QFETCH(int, kind);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    const QString ini = dir.filePath(QStringLiteral("config.ini"));
    QVERIFY(make(ini, Kind(kind), "[Epcis]\nread_point=urn:epc:id:sgln:0614141.00777.0\n", 0644));
    QString error;
    IniFile file;
    QVERIFY(finishes(ini, [&] { file = IniFile::load(ini, &error); }));
    QCOMPARE(error.isEmpty(), accepted);
    if (!accepted)
        QVERIFY2(error.contains(ini), qPrintable(error));

    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    EpcisSettings epcis;
    const bool loaded = finishes(ini, [&] { epcis = EpcisSettings::load(); });
    QDir::setCurrent(previous);
    QVERIFY(loaded);
    QCOMPARE(epcis.errors.isEmpty(), accepted);

    const QString custom = dir.filePath(QStringLiteral("list.txt"));
    QVERIFY(make(custom, Kind(kind), "3012D89B7009DFC000002711\n", 0644));
    CustomFile list;
    QVERIFY(finishes(custom, [&] { list = CustomFile::read(custom); }));
    QCOMPARE(list.list != nullptr, accepted);
    QCOMPARE(list.error.isEmpty(), accepted);
    if (accepted)
        QCOMPARE(list.list->rowCount(), 1);

    const QString token = dir.filePath(QStringLiteral("token"));
    QVERIFY(make(token, Kind(kind), "abc.def\n", 0600));
    EpcisSettings withToken;
    withToken.tokenFile = token;
    QByteArray out;
    bool read = false;
    QVERIFY(finishes(token, [&] { read = withToken.readToken(out, error); }));
    QCOMPARE(read, accepted);
    QCOMPARE(out, accepted ? QByteArray("abc.def") : QByteArray());
}

void TestRegularFiles::secretOpenToOthers_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("0600") << 0600 << true;
    QTest::newRow("0400") << 0400 << true;
    QTest::newRow("0640") << 0640 << false;
    QTest::newRow("0604") << 0604 << false;
    QTest::newRow("0620") << 0620 << false;
    QTest::newRow("0666") << 0666 << false;
}

// A token file must be the owner's alone; the message names the file and its mode, never the token.
void TestRegularFiles::secretOpenToOthers()
{
    QFETCH(int, mode);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString token = dir.filePath(QStringLiteral("token"));
    QVERIFY(make(token, Kind::Regular, "s3cr3t-token\n", mode_t(mode)));
    EpcisSettings s;
    s.tokenFile = token;
    QByteArray out;
    QString error;
    QCOMPARE(s.readToken(out, error), accepted);
    if (!accepted) {
        QVERIFY(out.isEmpty());
        QVERIFY2(error.contains(token) && error.contains(QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'))),
                 qPrintable(error));
        QVERIFY(!error.contains(QLatin1String("s3cr3t")));
    }
}

QTEST_GUILESS_MAIN(TestRegularFiles)
#include "tst_regularfiles.moc"
