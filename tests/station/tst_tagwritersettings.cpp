// tagwriter reads config.ini and custom files through the station's own reader and
// loader: a bad value or file stops it before anything is opened, exit 2, with the
// window's text.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The five-argument arg() fills all markers in one pass and does not scan what it has put in. A
// `used` of "%1" therefore comes out as a literal "%1", which the test fills later with the host
// name.
QString usesDefault(const char *section, const char *key, const QString &value, const QString &what,
                    const QString &used)
{
    return QStringLiteral("config.ini 中 [%1] %2=%3 %4，使用默认值 %5。")
        .arg(QLatin1String(section), QLatin1String(key), value, what, used);
}

// tagwriter started under `language` (LC_ALL and LANG), whatever the test's own locale.
void speakTo(QProcess &tagwriter, const QString &language)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LANGUAGE can outrank LC_ALL when the language of messages is chosen, so a value inherited
    // from the developer's shell could change the text expected here.
    env.remove(QStringLiteral("LANGUAGE"));
    env.insert(QStringLiteral("LC_ALL"), language);
    env.insert(QStringLiteral("LANG"), language);
    tagwriter.setProcessEnvironment(env);
}

} // namespace

// Each test runs the built tagwriter once per data row, in a temporary directory of its own, and
// compares its whole output and exit code. The class keeps no members, so rows cannot affect one
// another. Qt Test finds the rows of a test by its name plus "_data".
class TestTagwriterSettings : public QObject
{
    Q_OBJECT

private slots:
    void refusedBeforeAnythingOpens_data();
    void refusedBeforeAnythingOpens();
    void speaksOneLanguage_data();
    void speaksOneLanguage();
};

void TestTagwriterSettings::refusedBeforeAnythingOpens_data()
{
    // The columns are fetched by name in the test, and each row must give its values in this
    // order. A null config means that no config.ini is written.
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("file"); // null: the InitData list
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shown");

    const QString zh = QStringLiteral("zh_CN.UTF-8");
    const QByteArray a1 = "3012D89B7009DFC0000027A1";
    // 24 characters long, so it is refused for its four Zs and not for its length. The next row is
    // the reverse: hex digits, but only four of them.
    QTest::newRow("first EPC not hex")
        << QByteArray("[InitData]\nfirst_epc=ZZZZD89B7009DFC000002711\n") << QByteArray() << zh
        << "config.ini 中 [InitData] first_epc=ZZZZD89B7009DFC000002711 不是24位十六进制数字的EPC，"
           "改正之前不生成序列表、不写标签。";
    QTest::newRow("first EPC in English")
        << QByteArray("[InitData]\nfirst_epc=3012\n") << QByteArray() << QStringLiteral("en_US.UTF-8")
        << "[InitData] first_epc=3012 in config.ini is not an EPC of 24 hex digits; no list is made and no tag is "
           "written until it is corrected.";
    // 2000000000 still fits a signed 32-bit integer (at most 2147483647), so this row meets the
    // range limit and not a failed number conversion.
    QTest::newRow("number past the cap") << QByteArray("[InitData]\nnumber=2000000000\n") << QByteArray() << zh
                                         << usesDefault("InitData", "number", "2000000000",
                                                        QStringLiteral("不在 0 到 10000000 之间"), "10000");
    QTest::newRow("negative pause") << QByteArray("[Write]\ntimeout=-5\n") << QByteArray() << zh
                                    << usesDefault("Write", "timeout", "-5", QStringLiteral("不在 0 到 600000 之间"),
                                                   "1000");
    QTest::newRow("random bytes") << QByteArray("\x8f\x01\xfe=\x02\n\xc3(zz\x7f\n") << QByteArray() << zh
                                  << QStringLiteral("config.ini 第 1 行不是设置（[节]、键=值 或 ; 注释），已忽略。");
    // One character over the limit of 64. The message shows the first 48 characters and an
    // ellipsis, and the "%1" is left for the host name.
    QTest::newRow("station name of 65") << QByteArray("[Journal]\nstation=" + QByteArray(65, 's') + "\n")
                                        << QByteArray() << zh
                                        << usesDefault("Journal", "station",
                                                       QString(48, QLatin1Char('s')) + QChar(0x2026),
                                                       QStringLiteral("超过 64 个字符"), "%1");
    QTest::newRow("file: A1, A1 with a space, A1FF") << QByteArray() << a1 + "\n" + a1 + " \n" + a1 + "FF\n\n" << zh
                                                     << "文件 list.txt 第 2 行不是24位十六进制数字的EPC，文件未读取。";
    // The second EPC differs from the first in letter case only and still counts as the same one.
    // The message gives it in upper case.
    QTest::newRow("file: twice") << QByteArray() << a1 + "\n" + a1.toLower() + "\n" << zh
                                 << "文件 list.txt 第 1 行与第 2 行是同一个EPC " + QString::fromLatin1(a1)
                                        + "，文件未读取。";
    // QByteArray("") is empty but not null, so list.txt is written with no bytes. A null value
    // would leave out --file altogether.
    QTest::newRow("file: empty") << QByteArray() << QByteArray("") << zh << "文件 list.txt 中没有EPC，文件未读取。";
}

void TestTagwriterSettings::refusedBeforeAnythingOpens()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, file);
    QFETCH(QString, language);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The QFile closes when the lambda returns, so the bytes are on disk before tagwriter starts.
    auto write = [&dir](const QString &name, const QByteArray &bytes) {
        QFile out(dir.filePath(name));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    if (!config.isNull())
        write(QStringLiteral("config.ini"), config);
    // Nothing creates this path in the new directory, so no reader can be reached through it.
    QStringList args{QStringLiteral("--port"), dir.filePath(QStringLiteral("no-reader"))};
    if (!file.isNull()) {
        write(QStringLiteral("list.txt"), file);
        args << QStringLiteral("--file") << dir.filePath(QStringLiteral("list.txt"));
    }
    QProcess tagwriter;
    speakTo(tagwriter, language);
    // config.ini is picked up from the working directory, and a journal would appear there too,
    // which the last check relies on.
    tagwriter.setWorkingDirectory(dir.path());
    tagwriter.start(QStringLiteral(TAGWRITER_EXE), args);
    QVERIFY(tagwriter.waitForFinished(30000));
    // An exit code means something only after a normal exit, so a crash is ruled out first.
    QCOMPARE(tagwriter.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tagwriter.exitCode(), 2);
    // The host name stands for the default station name.
    QString expected = shown;
    // Only the station name row holds a marker; arg() on a text without one prints a warning. The
    // host name is cut to the same 64 characters that a configured name may have.
    if (expected.contains(QLatin1String("%1")))
        expected = expected.arg(QSysInfo::machineHostName().left(64));
    QCOMPARE(QString::fromUtf8(tagwriter.readAllStandardError()).trimmed(), expected);
    // Nothing was opened: no journal made.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("tagmill.db"))));
}

// What tagwriter prints is in one language: the locale's, and English where the locale names none (C, POSIX).
void TestTagwriterSettings::speaksOneLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("shown"); // stdout and stderr, trimmed

    // Default constructed, so isEmpty() is true and the test writes no config.ini.
    const QByteArray fine;
    const QByteArray badEpc("[InitData]\nfirst_epc=3012\n");
    // The directory is new and holds no leases, hence 0 rows.
    const QString released = QStringLiteral("released the leases of other, 0 unsettled rows void");
    const QString refusedEn = QStringLiteral("[InitData] first_epc=3012 in config.ini is not an EPC of 24 hex digits; no "
                                             "list is made and no tag is written until it is corrected.");
    QTest::newRow("C: its own line") << QStringLiteral("C.UTF-8") << fine << 0 << released;
    QTest::newRow("POSIX: its own line") << QStringLiteral("POSIX") << fine << 0 << released;
    // The refusal comes from a different source of texts than the --release line, so both are
    // checked under a locale that names no language.
    QTest::newRow("C: the engine's text") << QStringLiteral("C.UTF-8") << badEpc << 2 << refusedEn;
    QTest::newRow("English: its own line") << QStringLiteral("en_US.UTF-8") << fine << 0 << released;
    QTest::newRow("Chinese: its own line") << QStringLiteral("zh_CN.UTF-8") << fine << 0
                                           << QStringLiteral("已释放 other 的租用，0 个未定的行作废");
}

void TestTagwriterSettings::speaksOneLanguage()
{
    QFETCH(QString, language);
    QFETCH(QByteArray, config);
    QFETCH(int, exitCode);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!config.isEmpty()) {
        QFile out(dir.filePath(QStringLiteral("config.ini")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(config);
    }
    QProcess tagwriter;
    speakTo(tagwriter, language);
    tagwriter.setWorkingDirectory(dir.path());
    // Both streams are read as one, so a stray line in the other language on either of them breaks
    // the comparison.
    tagwriter.setProcessChannelMode(QProcess::MergedChannels);
    tagwriter.start(QStringLiteral(TAGWRITER_EXE), {QStringLiteral("--release"), QStringLiteral("other")});
    QVERIFY(tagwriter.waitForFinished(30000));
    QCOMPARE(tagwriter.exitStatus(), QProcess::NormalExit);
    const QString output = QString::fromUtf8(tagwriter.readAll()).trimmed();
    // The text is compared before the exit code, so a failing row shows what tagwriter printed.
    QCOMPARE(output, shown);
    QCOMPARE(tagwriter.exitCode(), exitCode);
}

// No window is made here, so a QCoreApplication is enough and the test needs no display.
QTEST_GUILESS_MAIN(TestTagwriterSettings)
#include "tst_tagwritersettings.moc"
