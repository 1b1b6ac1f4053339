// The window's menu dialogs as the operator meets them: the journal's CSV export (the name it proposes,
// the question before a file is replaced, what it says it wrote where).
#include "epcgroups.h"
#include "journal.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "windowhelpers.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestOperatorDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void exportAsksBeforeReplacing_data();
    void exportAsksBeforeReplacing();

private:
    QTemporaryDir workDir;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<MainWindow> window;
};

void TestOperatorDialogs::initTestCase()
{
    QVERIFY(workDir.isValid());
}

void TestOperatorDialogs::init()
{
    // A folder of its own for each test: config.ini and the journal are looked up in the working directory.
    dir = std::make_unique<QTemporaryDir>(workDir.filePath(QStringLiteral("t-XXXXXX")));
    QVERIFY(dir->isValid());
    QVERIFY(QDir::setCurrent(dir->path()));
    MessageBox::clearShown();
    MessageBox::setAutoAnswer(false);
    window = std::make_unique<MainWindow>();
    QVERIFY(window->writeJournal().isOpen());
    QVERIFY(window->writeJournal().hasList());
}

void TestOperatorDialogs::cleanup()
{
    window.reset();
    MessageBox::clearShown();
    QVERIFY(QDir::setCurrent(workDir.path()));
    dir.reset();
}

void TestOperatorDialogs::exportAsksBeforeReplacing_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("answer"); // to the question, if one is asked
    QTest::addColumn<bool>("replaced");
    QTest::newRow("new file") << false << 0 << true;
    QTest::newRow("existing, replaced") << true << int(QMessageBox::Yes) << true;
    QTest::newRow("existing, kept") << true << int(QMessageBox::Cancel) << false;
    QTest::newRow("existing, box closed") << true << int(QMessageBox::NoButton) << false;
}

void TestOperatorDialogs::exportAsksBeforeReplacing()
{
    QFETCH(bool, exists);
    QFETCH(int, answer);
    QFETCH(bool, replaced);
    Journal &journal = window->writeJournal();
    QVERIFY(journal.recordIntent(0, window->epcGroups()->epcText(0), QString(), QString()) >= 0);
    QVERIFY(journal.recordIntent(1, window->epcGroups()->epcText(1), QString(), QString()) >= 0);

    const QString name = Journal::csvExportName(window->epcGroups()->identity(), QDate::currentDate());
    const QString path = QDir(dir->path()).filePath(name);
    QFile::remove(path);
    if (exists) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the last export\n");
        old.close();
        MessageBox::setNextAnswer(static_cast<QMessageBox::StandardButton>(answer));
    }
    MessageBox::setNextAnswer(QMessageBox::Ok);
    QCOMPARE(window->exportJournal(path), replaced);

    const QList<MessageBox::Shown> shown = MessageBox::shown();
    QCOMPARE(shown.size(), (exists ? 1 : 0) + (replaced ? 1 : 0));
    const QString nativePath = QDir::toNativeSeparators(path);
    if (exists) {
        QCOMPARE(shown.first().icon, QMessageBox::Question);
        QCOMPARE(shown.first().text, QStringLiteral("文件 %1 已存在，是否替换？").arg(nativePath));
        QCOMPARE(shown.first().buttons, QMessageBox::Yes | QMessageBox::Cancel);
        QCOMPARE(shown.first().defaultButton, QMessageBox::Cancel);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    if (!replaced) {
        QCOMPARE(content, QByteArray("the last export\n"));
        return;
    }
    QCOMPARE(content.count("\r\n"), 3); // the header and the two events
    QCOMPARE(shown.last().icon, QMessageBox::Information);
    QCOMPARE(shown.last().text, QStringLiteral("已将 2 行写标签记录导出到 %1").arg(nativePath));
}

QTEST_MAIN(TestOperatorDialogs)
#include "tst_operatordialogs.moc"
