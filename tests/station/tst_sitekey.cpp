// The site key and the passwords derived from it: HMAC-SHA256 against the published vectors, a fixed table of
// keys and TIDs, the key file's checks, and tagwriter printing one TID's password.
#include "station/sitekey.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The 32 bytes 00 to 1f. The password table, the key file checks and the tagwriter run all use
// this key, so the same expected passwords and fingerprint appear in each; changing it means
// changing them all.
const QByteArray kSeqKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QByteArray kMixedKey = QByteArray::fromHex("6b1f0e3c9a2d4f5e8c7b6a5948372615f4e3d2c1b0a99887766554433221100f");

// A file holding `bytes` with `mode`.
QString keyFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes, mode_t mode)
{
    // Returns the path, or a null string if the file cannot be created; keyFileChecks() tests for
    // that before it loads.
    const QString path = dir.filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return QString();
    out.write(bytes);
    // Closed first, so that the content is on disk before the mode changes. chmod sets the exact
    // bits afterwards, which the mode given at creation would not do because the umask is taken
    // off it.
    out.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

} // namespace

class TestSiteKey : public QObject
{
    Q_OBJECT

private slots:
    void hmacMatchesPublishedVectors_data();
    void hmacMatchesPublishedVectors();
    void passwordSkipsAZeroFirstWord_data();
    void passwordSkipsAZeroFirstWord();
    void passwordsOfFixedKeysAndTids_data();
    void passwordsOfFixedKeysAndTids();
    void keyFileChecks_data();
    void keyFileChecks();
    void keyFileThatWouldBlockIsRefusedAtOnce();
    void tagwriterPrintsOneTidsPassword();
};

void TestSiteKey::hmacMatchesPublishedVectors_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("data");
    // Kept as lower-case hex text, the form toHex() returns, so that a failure prints something
    // readable.
    QTest::addColumn<QByteArray>("mac");
    // RFC 4231, test cases 1-4, 6 and 7 (5 is a truncated MAC).
    QTest::newRow("1") << QByteArray(20, '\x0b') << QByteArray("Hi There")
                       << QByteArray("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    QTest::newRow("2") << QByteArray("Jefe") << QByteArray("what do ya want for nothing?")
                       << QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    QTest::newRow("3") << QByteArray(20, '\xaa') << QByteArray(50, '\xdd')
                       << QByteArray("773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe");
    QTest::newRow("4") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819")
                       << QByteArray(50, '\xcd')
                       << QByteArray("82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b");
    // 131 bytes is longer than the 64-byte block of SHA-256, so this row and the next take the
    // path where the key is hashed first; the shorter keys above are padded instead.
    QTest::newRow("6") << QByteArray(131, '\xaa') << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
                       << QByteArray("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    QTest::newRow("7") << QByteArray(131, '\xaa')
                       << QByteArray("This is a test using a larger than block-size key and a larger than block-size "
                                     "data. The key needs to be hashed before being used by the HMAC algorithm.")
                       << QByteArray("9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2");
}

void TestSiteKey::hmacMatchesPublishedVectors()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, mac);
    QCOMPARE(hmacSha256(key, data).toHex(), mac);
}

// The password is the first four bytes of the MAC, high byte first. If they are all zero the next
// four are used, and if those are zero too the result is 0.
void TestSiteKey::passwordSkipsAZeroFirstWord_data()
{
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<quint32>("password");
    // Fills 8 given bytes up to 32, the length of a SHA-256 MAC. It is not zero, so a search going
    // on beyond the eighth byte would return 0x77777777 in the "zero in both" row and fail.
    const QByteArray tail(24, '\x77');
    QTest::newRow("first four bytes") << QByteArray::fromHex("d54d3108f12b89f1") + tail << quint32(0xD54D3108);
    // Only a word that is zero as a whole is skipped. 00 00 00 ff is the number 255 and is kept,
    // although it starts with zero bytes.
    QTest::newRow("leading zero byte kept") << QByteArray::fromHex("000000ff12345678") + tail << quint32(0x000000FF);
    QTest::newRow("zero: the next four") << QByteArray::fromHex("0000000012345678") + tail << quint32(0x12345678);
    QTest::newRow("zero in both") << QByteArray(8, '\0') + tail << quint32(0);
    // Three bytes do not make up one word; the answer is 0 and nothing is read past the end.
    QTest::newRow("too short") << QByteArray::fromHex("000000") << quint32(0);
}

void TestSiteKey::passwordSkipsAZeroFirstWord()
{
    QFETCH(QByteArray, mac);
    QFETCH(quint32, password);
    QCOMPARE(passwordFromMac(mac), password);
}

// Fixed results that pin the derivation down: a change to it would give new passwords for the same
// key and TID, and these rows would fail. The fingerprint depends on the key alone, so it repeats
// in rows that share a key.
void TestSiteKey::passwordsOfFixedKeysAndTids_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("tid");
    QTest::addColumn<QString>("access");
    QTest::addColumn<QString>("kill");
    QTest::addColumn<QString>("fingerprint");
    const QByteArray ff(32, '\xff');
    // The texts are pointers to string literals, which outlive the table, and become QStrings when
    // the rows are added.
    struct Row {
        const char *name;
        QByteArray key;
        const char *tid, *access, *kill, *fingerprint;
    };
    const Row rows[] = {
        {"seq 1", kSeqKey, "E28662966FCB2C986B2964E1", "D54D3108", "E168F335", "630dcd2966c43366"},
        {"seq 2", kSeqKey, "E2C8CF07F5912D3DD5BBD3A0", "F3EFE561", "D2F28D60", "630dcd2966c43366"},
        {"seq lower-case TID", kSeqKey, "e2801160200012345678abcd", "6D808069", "66698DEF", "630dcd2966c43366"},
        {"ff", ff, "300833B2DDD9014000000000", "A37AAF01", "431134A2", "af9613760f72635f"},
        {"ff 1", ff, "E28662966FCB2C986B2964E1", "F5A67370", "4838EEDD", "af9613760f72635f"},
        {"mixed", kMixedKey, "E2801160200012345678ABCD", "D1063624", "DC3433A8", "4330940720d0c930"},
        {"mixed 2", kMixedKey, "E2C8CF07F5912D3DD5BBD3A0", "4EB274D4", "0AABDD88", "4330940720d0c930"},
    };
    for (const Row &r : rows)
        QTest::newRow(r.name) << r.key << QString::fromLatin1(r.tid) << QString::fromLatin1(r.access)
                              << QString::fromLatin1(r.kill) << QString::fromLatin1(r.fingerprint);
}

// Derives both passwords and the fingerprint for one row, then tries three malformed variants of
// the same TID.
void TestSiteKey::passwordsOfFixedKeysAndTids()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, tid);
    QFETCH(QString, access);
    QFETCH(QString, kill);
    QFETCH(QString, fingerprint);
    const std::optional<SiteKey> site = SiteKey::fromBytes(key);
    // Checked before `site` is dereferenced below; an empty optional there would be undefined
    // behaviour.
    QVERIFY(site);
    // value_or(0) turns a missing password into eight zeros. No row expects that, so the
    // comparison fails with a readable text and no empty optional is dereferenced.
    QCOMPARE(passwordHex(site->accessPassword(tid).value_or(0)), access);
    QCOMPARE(passwordHex(site->killPassword(tid).value_or(0)), kill);
    QCOMPARE(site->fingerprint(), fingerprint);
    // Not a TID of 12 bytes: no password.
    QVERIFY(!site->accessPassword(tid.left(22)));
    // 26 digits, one byte too many; the line above it has 22, one byte too few.
    QVERIFY(!site->accessPassword(tid + QStringLiteral("00")));
    // 24 characters again, but the last is not a hex digit, so the length alone is not enough.
    QVERIFY(!site->accessPassword(tid.left(23) + QLatin1Char('G')));
}

// Each bad row has a single fault, either the mode or the content, so the expected message shows
// which check refused it.
void TestSiteKey::keyFileChecks_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("problem"); // empty: loaded
    const QByteArray hex = kSeqKey.toHex();
    QTest::newRow("64 digits, 0600") << hex << 0600 << QString();
    // Read-only for the owner is as good as 0600, the digits may be upper case, and one line end
    // after them is allowed.
    QTest::newRow("upper case and a line end, 0400") << hex.toUpper() + "\n" << 0400 << QString();
    QTest::newRow("CRLF") << hex + "\r\n" << 0600 << QString();
    // One bit for group or others is enough for a refusal, whether it allows reading or, as two
    // rows below, writing.
    QTest::newRow("group may read") << hex << 0640 << QStringLiteral("密钥文件必须只有其所有者");
    QTest::newRow("others may read") << hex << 0604 << QStringLiteral("密钥文件必须只有其所有者");
    QTest::newRow("group may write") << hex << 0620 << QStringLiteral("密钥文件必须只有其所有者");
    QTest::newRow("63 digits") << hex.left(63) << 0600 << QStringLiteral("密钥文件应只含64位十六进制数字");
    QTest::newRow("65 digits") << hex + "0" << 0600 << QStringLiteral("密钥文件应只含64位十六进制数字");
    // Only a line end after the digits is tolerated; blanks in front are not trimmed away.
    QTest::newRow("a space first") << " " + hex << 0600 << QStringLiteral("密钥文件应只含64位十六进制数字");
    QTest::newRow("two lines") << hex + "\n" + hex + "\n" << 0600 << QStringLiteral("密钥文件应只含64位十六进制数字");
    QTest::newRow("not hex") << hex.left(63) + "g" << 0600 << QStringLiteral("密钥文件应只含64位十六进制数字");
    QTest::newRow("empty") << QByteArray() << 0600 << QStringLiteral("密钥文件应只含64位十六进制数字");
    // The letter a is itself a hex digit, so just the length is wrong here, by a file far larger
    // than any key.
    QTest::newRow("a megabyte") << QByteArray(1 << 20, 'a') << 0600 << QStringLiteral("密钥文件应只含64位十六进制数字");
}

// A good file must give the key itself, not merely some key; a bad one must give no key and a
// message that names the file.
void TestSiteKey::keyFileChecks()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = keyFile(dir, QStringLiteral("site.key"), content, mode_t(mode));
    QVERIFY(!path.isEmpty());
    QString said;
    const std::optional<SiteKey> key = SiteKey::load(path, said);
    if (problem.isEmpty()) {
        QVERIFY2(key, qPrintable(said));
        // The same fingerprint for all accepted rows: upper case, LF and CRLF do not change the
        // key that is read.
        QCOMPARE(key->fingerprint(), QStringLiteral("630dcd2966c43366"));
        QCOMPARE(passwordHex(key->accessPassword(QStringLiteral("E28662966FCB2C986B2964E1")).value_or(0)),
                 QStringLiteral("D54D3108"));
    } else {
        QVERIFY(!key);
        // The message is checked at both ends because it closes with the path, which differs on
        // every run.
        QVERIFY2(said.startsWith(problem), qPrintable(said));
        QVERIFY2(said.endsWith(path), qPrintable(said));
        // Never a piece of the key.
        QVERIFY(!said.contains(QString::fromLatin1(kSeqKey.toHex().mid(8, 16)), Qt::CaseInsensitive));
    }
}

void TestSiteKey::keyFileThatWouldBlockIsRefusedAtOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString said;
    // A FIFO with no writer: an open that blocked would never return.
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // The mode is 0600, so the permissions are in order and it is the type of the file that has to
    // be refused.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(!SiteKey::load(fifo, said));
    QVERIFY2(said.startsWith(QStringLiteral("密钥文件不是普通文件")), qPrintable(said));
    // A directory gives the same message as the FIFO. `said` is reused for all four calls, so each
    // load has to replace the text of the one before.
    QVERIFY(!SiteKey::load(dir.path(), said));
    QVERIFY2(said.startsWith(QStringLiteral("密钥文件不是普通文件")), qPrintable(said));
    QVERIFY(!SiteKey::load(dir.filePath(QStringLiteral("missing")), said));
    QVERIFY2(said.startsWith(QStringLiteral("密钥文件打不开")), qPrintable(said));
    // An empty path has a message of its own, telling "no key file configured" from "the file
    // cannot be opened".
    QVERIFY(!SiteKey::load(QString(), said));
    QVERIFY2(said.startsWith(QStringLiteral("没有设置密钥文件")), qPrintable(said));
}

// Runs the real program on a config.ini and key file in a temporary directory and checks exit
// code, output and error text: 0 with the password, 2 for a bad TID, 1 for a refused key file.
void TestSiteKey::tagwriterPrintsOneTidsPassword()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString key = keyFile(dir, QStringLiteral("site.key"), kSeqKey.toHex() + "\n", 0600);
    QFile config(dir.filePath(QStringLiteral("config.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Write]\nlock=password\nkey_file=" + QFile::encodeName(key) + "\n");
    config.close();
    // Returns the exit code, or -1 if the program did not start or did not end within 30 seconds.
    // That matches none of the expected codes, so the check fails; `out` and `err` are not touched
    // in that case.
    auto run = [&dir](const QStringList &args, QString &out, QString &err) {
        QProcess tagwriter;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL outranks the other locale variables. The error text is decoded as UTF-8 and
        // compared in Chinese below, so it must not depend on the locale of the machine running
        // the test.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.UTF-8"));
        tagwriter.setProcessEnvironment(env);
        // config.ini lies in this directory and is not named on the command line, so the program
        // has to be started here to find it.
        tagwriter.setWorkingDirectory(dir.path());
        // TAGWRITER_EXE has to be defined by the build as a quoted string; QStringLiteral takes
        // nothing but a literal.
        tagwriter.start(QStringLiteral(TAGWRITER_EXE), args);
        if (!tagwriter.waitForFinished(30000))
            return -1;
        out = QString::fromUtf8(tagwriter.readAllStandardOutput());
        err = QString::fromUtf8(tagwriter.readAllStandardError());
        return tagwriter.exitCode();
    };
    QString out, err;
    QCOMPARE(run({QStringLiteral("--access-password"), QStringLiteral("E2C8CF07F5912D3DD5BBD3A0")}, out, err), 0);
    // The value of the "seq 2" row above, alone on its line, so a script can read the output
    // directly.
    QCOMPARE(out, QStringLiteral("F3EFE561\n"));
    // 23 digits, one short of a TID. Nothing may appear on standard output, where it could be
    // taken for a password.
    QCOMPARE(run({QStringLiteral("--access-password"), QStringLiteral("E26C35BFA96767D980EECCF")}, out, err), 2);
    QVERIFY(out.isEmpty());
    // A key file others may read is refused, and nothing of it is shown.
    QVERIFY(::chmod(QFile::encodeName(key).constData(), 0644) == 0);
    // The same arguments as in the first run, so the mode of the key file is the only thing that
    // can have changed the result.
    QCOMPARE(run({QStringLiteral("--access-password"), QStringLiteral("E2C8CF07F5912D3DD5BBD3A0")}, out, err), 1);
    QVERIFY(out.isEmpty());
    QVERIFY2(err.contains(QStringLiteral("密钥文件必须只有其所有者")), qPrintable(err));
    // The first 16 digits of the key are looked for without regard to case, since the text might
    // print them in capitals.
    QVERIFY(!err.contains(QString::fromLatin1(kSeqKey.toHex().left(16)), Qt::CaseInsensitive));
}

QTEST_GUILESS_MAIN(TestSiteKey)
#include "tst_sitekey.moc"
