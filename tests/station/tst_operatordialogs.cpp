// The window's menu dialogs as the operator meets them: the journal's CSV export (the name it proposes,
// the question before a file is replaced, what it says it wrote where), and the tag dialog writing an EPC of
// the loaded list by hand into a tag of the simulated reader.
#include "common/messagebox.h"
#include "epclist/epcgroups.h"
#include "journal/journal.h"
#include "mainwindow/mainwindow.h"
#include "station/epclistmodel.h"
#include "stationfixture.h"
#include "tagoperation/tagoperation.h"
#include "windowhelpers.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>

// Each test drives a whole MainWindow that works in a temporary folder of its own, while
// MessageBox hands back answers set beforehand and keeps a record of the boxes for the test to
// compare. The data functions supply the operator's answer and, for the export, the expected
// outcome. The tests then check the boxes against what was left behind in the file, the journal,
// the tag and the list model. The export test uses the window made in init(), while the tag test
// drops it and opens one connected to a simulated station.
class TestOperatorDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void exportAsksBeforeReplacing_data();
    void exportAsksBeforeReplacing();
    void listEpcWrittenByHand_data();
    void listEpcWrittenByHand();

private:
    // Parent of the per-test folders. Members are destroyed in reverse order, so the window goes
    // before the folder it works in, and that folder before this one.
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
    // Created only after the change of directory, or it would look for its files in the folder of
    // an earlier test.
    window = std::make_unique<MainWindow>();
    QVERIFY(window->writeJournal().isOpen());
    QVERIFY(window->writeJournal().hasList());
}

void TestOperatorDialogs::cleanup()
{
    // The window goes first, while its folder still exists. The working directory then moves out
    // of that folder before it is deleted, because some platforms refuse to remove the current
    // directory.
    window.reset();
    MessageBox::clearShown();
    QVERIFY(QDir::setCurrent(workDir.path()));
    dir.reset();
}

void TestOperatorDialogs::exportAsksBeforeReplacing_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("answer"); // to the question, if one is asked
    // Also the expected return value of exportJournal(), so it is true for a new file as well,
    // where nothing was there to replace.
    QTest::addColumn<bool>("replaced");
    QTest::newRow("new file") << false << 0 << true;
    QTest::newRow("existing, replaced") << true << int(QMessageBox::Yes) << true;
    QTest::newRow("existing, kept") << true << int(QMessageBox::Cancel) << false;
    // NoButton stands for a box closed without a choice, which must count as a refusal.
    QTest::newRow("existing, box closed") << true << int(QMessageBox::NoButton) << false;
}

void TestOperatorDialogs::exportAsksBeforeReplacing()
{
    QFETCH(bool, exists);
    QFETCH(int, answer);
    QFETCH(bool, replaced);
    Journal &journal = window->writeJournal();
    // Intents for list rows 0 and 1 become the two data lines expected in the export.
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
        // Set before the Ok below because the question comes before the report.
        MessageBox::setNextAnswer(static_cast<QMessageBox::StandardButton>(answer));
    }
    // Answers the closing report. When the file is kept, no such box appears, as the count below
    // checks.
    MessageBox::setNextAnswer(QMessageBox::Ok);
    QCOMPARE(window->exportJournal(path), replaced);

    const QList<MessageBox::Shown> shown = MessageBox::shown();
    // One box for the question and one for the report: 0 + 1 for a new file, 1 + 1 when replaced,
    // 1 + 0 when kept.
    QCOMPARE(shown.size(), (exists ? 1 : 0) + (replaced ? 1 : 0));
    const QString nativePath = QDir::toNativeSeparators(path);
    if (exists) {
        QCOMPARE(shown.first().icon, QMessageBox::Question);
        QCOMPARE(shown.first().text, QStringLiteral("文件 %1 已存在，是否替换？").arg(nativePath));
        QCOMPARE(shown.first().buttons, QMessageBox::Yes | QMessageBox::Cancel);
        // With Cancel as the default, a stray Enter keeps the old file.
        QCOMPARE(shown.first().defaultButton, QMessageBox::Cancel);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // The old bytes must survive intact, so the export may not open the file for writing before
    // the answer is known.
    if (!replaced) {
        QCOMPARE(content, QByteArray("the last export\n"));
        return;
    }
    QCOMPARE(content.count("\r\n"), 3); // the header and the two events
    QCOMPARE(shown.last().icon, QMessageBox::Information);
    // The report counts events without the header: 2 here against 3 line ends in the file.
    QCOMPARE(shown.last().text, QStringLiteral("已将 2 行写标签记录导出到 %1").arg(nativePath));
}

void TestOperatorDialogs::listEpcWrittenByHand_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("confirmed") << int(QMessageBox::Yes);
    QTest::newRow("cancelled") << int(QMessageBox::Cancel);
}

// Row 3 of the list, by hand into the tag on the antenna: asked, and once confirmed written, recorded, and never
// issued by the list again.
void TestOperatorDialogs::listEpcWrittenByHand()
{
    QFETCH(int, answer);
    const bool confirmed = answer == QMessageBox::Yes;
    window.reset();
    std::unique_ptr<StationFixture> station;
    // Set up before the station is opened, because a failing QVERIFY returns from the function at
    // once and the station must be closed on that path too.
    const auto close = qScopeGuard([&] { station::closeConnectedStation(station, window); });
    QVERIFY(station::openConnectedStation(station, window, readersim::Options(), [](StationFixture &) {}));
    MessageBox::setAutoAnswer(false);
    // Forgets boxes raised while the station was opening, so that the count below covers the
    // dialog alone.
    MessageBox::clearShown();
    // Index 2 counts from zero and is the row 3 named in the question.
    const QString epc = window->epcGroups()->epcText(2);
    QList<MessageBox::Shown> shown;
    QStringList log;
    // Registered before the action is triggered: the modal dialog holds up trigger() until it
    // closes, so it has to be operated from inside this callback.
    station::whenModalOpens<TagOperation>([&](TagOperation *dialog) {
        station::child<QComboBox>(dialog, "comboBox")->setCurrentIndex(1);
        // Offset and length count 16-bit words: 6 words hold the 24 hex digits of the EPC, and
        // offset 2 leaves the two words ahead of it alone.
        station::child<QSpinBox>(dialog, "spinBoxOffset")->setValue(2);
        station::child<QSpinBox>(dialog, "spinBoxLength")->setValue(6);
        station::child<QLineEdit>(dialog, "lineEdit")->setText(epc);
        MessageBox::setNextAnswer(static_cast<QMessageBox::StandardButton>(answer));
        station::child<QPushButton>(dialog, "pushButtonWrite")->click();
        shown = MessageBox::shown();
        log << dialog->findChild<QTextEdit *>(QStringLiteral("textEdit"))->toPlainText();
        // Ends the dialog, without which trigger() would not return.
        dialog->reject();
    });
    window->findChild<QAction *>(QStringLiteral("actionTagOperation"))->trigger();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().text.startsWith(QStringLiteral("EPC %1：它是已载入列表第 3 行的号码").arg(epc)),
             qPrintable(shown.first().text));
    // After a cancel the list holds one empty string. A dialog that never opened would leave the
    // list itself empty and fail here.
    QCOMPARE(log, QStringList{confirmed ? QStringLiteral("写入成功") : QString()});

    QString held;
    station->simulator().withDevice([&held](readersim::Device &d) {
        for (const uint16_t word : d.gen2.at(0).tag.epc)
            held += QString::asprintf("%04X", word);
    });
    // At four digits a word, the two leading words take 8 digits, so the 6 words of the EPC are
    // digits 8 to 31.
    QCOMPARE(held.mid(8, 24) == epc, confirmed);
    Journal &journal = window->writeJournal();
    // After a cancel the expected value is an optional holding an empty string, not an empty
    // optional.
    QCOMPARE(journal.epcKnownAs(epc), std::optional<QString>(confirmed ? QStringLiteral("manual") : QString()));
    std::vector<quint8> states;
    QVERIFY(journal.rowStates(4, states));
    QCOMPARE(int(states[2]), confirmed ? int(Journal::RowWritten) : int(Journal::RowFree));
    // The list on screen shows it too, and its run skips it.
    const auto *model = qobject_cast<EpcListModel *>(window->findChild<QTableView *>()->model());
    QVERIFY(model);
    QCOMPARE(int(model->rowState(2)), confirmed ? int(Journal::RowWritten) : int(Journal::RowFree));
    QCOMPARE(window->epcGroups()->isUsed(2), confirmed);
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestOperatorDialogs)
#include "tst_operatordialogs.moc"
