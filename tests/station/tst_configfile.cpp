// config.ini is the user's file: saving the list settings changes the InitData keys it
// sets and keeps every other byte; a save that cannot be made says so.
#include "common/messagebox.h"
#include "config/inifile.h"
#include "epclist/epcgroups.h"
#include "epclist/inittabledialog.h"
#include "mainwindow/mainwindow.h"
#include "station/initdata.h"
#include "windowhelpers.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that is missing or cannot be opened gives an empty array, the same result as an empty
// file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check here leaves only this helper: the test counts as failed, but the caller still
// runs on.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The digits must number 24, as that length is passed as a constant; fields not set here stay zero
// through the braces.
InitDataValues counting(const char *first, bool decimal, int number)
{
    InitDataValues values{};
    parseEpcDigits(first, 24, values.firstEpc);
    values.decimal = decimal;
    values.number = number;
    return values;
}

} // namespace

// Qt Test runs init() and cleanup() around every data row, so each row starts without a
// config.ini. The tests name the file by a relative path, which is why the working directory has
// to be the temporary one throughout.
class TestConfigFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void saveKeepsEveryOtherByte_data();
    void saveKeepsEveryOtherByte();
    void readsValuesAsWritten_data();
    void readsValuesAsWritten();
    void unwritableSaveSays_data();
    void unwritableSaveSays();

private:
    // One directory serves all rows and is deleted with the test object.
    QTemporaryDir m_dir;
    QString m_old;
};

void TestConfigFile::init()
{
    m_old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    QFile::remove(QStringLiteral("config.ini"));
    MessageBox::clearShown();
    MessageBox::setAutoAnswer(true);
}

void TestConfigFile::cleanup()
{
    // The read-only row takes away the write permission, given back here. Both file calls must
    // come before the return to the old directory, or the relative name would hit a config.ini
    // there.
    QFile::setPermissions(QStringLiteral("config.ini"), QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(QStringLiteral("config.ini"));
    QDir::setCurrent(m_old);
}

// Each row: config.ini as the user wrote it, and the file after the dialog saved
// first EPC E280...0001, Hex, 500 tags.
void TestConfigFile::saveKeepsEveryOtherByte_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // Holds what a parse and rewrite tends to alter: a comment, a percent escape, a semicolon and
    // an equals sign inside values, spaces and quotes.
    const QByteArray journal = "; the shared journal\n[Journal]\nurl=postgresql://tagmill:p%40ss;w=rd@db:5432/tags\n"
                               "station = \"Line 2 = left\" ; quotes kept\n\n";
    // All three keys exist, so only their values change: number stays first and keeps the spaces
    // around its equals sign.
    QTest::newRow("comments, order, quotes, % ; =")
        << journal + "[InitData]\n# ours\nnumber = 20\nfirst_epc=3012D89B7009DFC000002711\nscale=Dec\n\n[Write]\ntimeout=250\n"
        << journal + "[InitData]\n# ours\nnumber = 500\nfirst_epc=E28000000000000000000001\nscale=Hex\n\n[Write]\ntimeout=250\n";
    // Missing keys are appended with the file's own CR LF, and the last line still ends without
    // one.
    QTest::newRow("CR LF line ends, no final line end")
        << QByteArray("[Write]\r\ntimeout=250\r\n\r\n[InitData]\r\nnumber=1")
        << QByteArray("[Write]\r\ntimeout=250\r\n\r\n[InitData]\r\nnumber=500\r\nfirst_epc=E28000000000000000000001\r\n"
                      "scale=Hex");
    QTest::newRow("no InitData section: added at the end")
        << QByteArray("[SendReader]\npower=30 ; dBm\n")
        << QByteArray("[SendReader]\npower=30 ; dBm\n\n[InitData]\nfirst_epc=E28000000000000000000001\nscale=Hex\n"
                      "number=500\n");
    // number=1 in the first section stays, number=2 in the second becomes 500, and the missing
    // keys join the second.
    QTest::newRow("section twice: the last key of each name changes")
        << QByteArray("[InitData]\nnumber=1\n[Write]\ntimeout=5\n[InitData]\nnumber=2\n")
        << QByteArray("[InitData]\nnumber=1\n[Write]\ntimeout=5\n[InitData]\nnumber=500\n"
                      "first_epc=E28000000000000000000001\nscale=Hex\n");
    // The byte 0xff is not valid UTF-8, so a round trip through QString would not preserve it.
    QTest::newRow("a line that is no setting stays") << QByteArray("garbage \xff line\n[InitData]\nscale=Dec\n")
                                                     << QByteArray("garbage \xff line\n[InitData]\nscale=Hex\n"
                                                                   "first_epc=E28000000000000000000001\nnumber=500\n");
    // A null array, unlike an empty one, tells the test to create no file at all.
    QTest::newRow("no file") << QByteArray()
                             << QByteArray("[InitData]\nfirst_epc=E28000000000000000000001\nscale=Hex\nnumber=500\n");
}

void TestConfigFile::saveKeepsEveryOtherByte()
{
    QFETCH(QByteArray, before);
    if (!before.isNull())
        writeAll(QStringLiteral("config.ini"), before);
    QString error;
    QVERIFY2(saveInitData(counting("E28000000000000000000001", false, 500), &error), qPrintable(error));
    QTEST(readAll(QStringLiteral("config.ini")), "after");
}

// The reader takes a value as it stands: no escapes, no lists.
void TestConfigFile::readsValuesAsWritten_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("value");
    QTest::newRow("percent") << QByteArray("url=postgresql://u:p%40ss@h/db") << "postgresql://u:p%40ss@h/db";
    QTest::newRow("semicolon") << QByteArray("url=a;b") << "a;b";
    // Outer spaces are trimmed, but the comma does not split the value as QSettings would.
    QTest::newRow("comma") << QByteArray("url = a,b ") << "a,b";
    QTest::newRow("equals") << QByteArray("url=a=b") << "a=b";
    // Spaces inside the quotes survive the trimming.
    QTest::newRow("quotes taken off") << QByteArray("url=\" a \"") << " a ";
    QTest::newRow("one quote kept") << QByteArray("url=\"a") << "\"a";
    QTest::newRow("at sign first") << QByteArray("url=@Variant(x)") << "@Variant(x)";
    QTest::newRow("UTF-8") << QByteArray("url=工位一") << "工位一";
}

void TestConfigFile::readsValuesAsWritten()
{
    QFETCH(QByteArray, line);
    const IniFile file("[Journal]\n" + line + "\n");
    // The fallback makes a missing key fail as a readable mismatch.
    QTEST(file.value(QStringLiteral("Journal"), QStringLiteral("url")).value_or(QStringLiteral("(none)")), "value");
}

// A config.ini that cannot be written: the dialog's list is used, the operator is told it
// was not kept, and the file stays as it was.
void TestConfigFile::unwritableSaveSays_data()
{
    QTest::addColumn<bool>("readOnlyFile"); // else: on a file system nobody writes (root included)
    QTest::newRow("read-only file") << true;
    QTest::newRow("read-only file system") << false;
}

void TestConfigFile::unwritableSaveSays()
{
    QFETCH(bool, readOnlyFile);
    if (readOnlyFile) {
        // Permission bits do not stop root, so the save would succeed and the row would prove
        // nothing.
        if (::geteuid() == 0)
            QSKIP("root writes any file");
        writeAll(QStringLiteral("config.ini"),
                 "[InitData]\nfirst_epc=3012D89B7009DFC000002711\nnumber=20\n");
        QVERIFY(QFile::setPermissions(QStringLiteral("config.ini"), QFile::ReadOwner));
    } else {
        // The link's target can be read, so the comparison at the end has content, but not
        // written.
        QVERIFY(QFile::link(QStringLiteral("/proc/version"), QStringLiteral("config.ini")));
    }
    const QByteArray before = readAll(QStringLiteral("config.ini"));

    QString error;
    QVERIFY(!saveInitData(counting("E28000000000000000000001", false, 500), &error));
    // Only the start is compared, leaving the cause after the colon open.
    QVERIFY2(error.startsWith(QStringLiteral("序列表设置未能保存到 config.ini：")), qPrintable(error));

    station::ListWindow s;
    // Drops boxes shown while the window was built, so the count below covers the dialog's save
    // alone.
    MessageBox::clearShown();
    MessageBox::setAutoAnswer(true);
    // Has to be set up before the dialog opens, since the call below returns only after it is
    // answered.
    station::whenModalOpens<InitTableDialog>(
        [](InitTableDialog *dialog) { station::child<QPushButton>(dialog, "pushButtonOK")->click(); });
    s.window.epcGroups()->initialiseFromDialog();
    QCOMPARE(MessageBox::shown().size(), 1);
    // Skips the first line of the text and compares everything after the first line break.
    QCOMPARE(MessageBox::shown().at(0).text.section(QLatin1Char('\n'), 1),
             QStringLiteral("新的序列表只用到程序关闭，下次启动时仍是原来的序列表。"));
    QCOMPARE(readAll(QStringLiteral("config.ini")), before);
}

QTEST_MAIN(TestConfigFile)
#include "tst_configfile.moc"
