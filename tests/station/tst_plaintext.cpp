// Text from outside (file names, lines, settings, station names, server messages) is
// shown as written: in a box or on the display, markup in it is never rendered.
#include "common/messagebox.h"
#include "mainwindow/mainwindow.h"
#include "windowhelpers.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// No slash: it is a file name too.
const QString kMarkup = QStringLiteral("<h1 style='color:red'>Big<a href=x>link");

// The way the text gets in decides both the set-up and the check. The first two values need a file
// on disk before the window exists, while the others are handed straight to the window's handlers.
// The first three end in a message box and the last three on the display label.
enum class Route { CustomFileName, SettingValue, ServerMessageBox, JournalErrorOnDisplay, WriteReportOnDisplay, ReadReportOnDisplay };

} // namespace

// Lets a test data column carry the enum, and has to stand at global scope, outside the namespace.
Q_DECLARE_METATYPE(Route)

class TestPlainText : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void markupShownAsWritten_data();
    void markupShownAsWritten();

private:
    // Shared by all rows, which is why init() has to clear out what an earlier row left.
    QTemporaryDir m_dir;
    QString m_old;
};

void TestPlainText::init()
{
    m_old = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
    // A leftover custom file or config.ini could raise its own message in a later row and upset
    // the count of exactly one box.
    QDir(QStringLiteral("自定义序列")).removeRecursively();
    QFile::remove(QStringLiteral("config.ini"));
    MessageBox::clearShown();
    MessageBox::setAutoAnswer(true);
}

void TestPlainText::cleanup()
{
    // Leaves the temporary folder before it is deleted along with the test object.
    QDir::setCurrent(m_old);
}

// Each row: where the outside text comes in, and the text the user reads.
void TestPlainText::markupShownAsWritten_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<QString>("shown");
    QTest::newRow("custom file name") << Route::CustomFileName
                                      << "文件 " + kMarkup + ".txt 中没有EPC，文件未读取。";
    QTest::newRow("value in config.ini") << Route::SettingValue
                                         << "config.ini 中 [Write] timeout=<b>soon</b> 不是整数，使用默认值 1000。";
    QTest::newRow("server message in a box") << Route::ServerMessageBox
                                             << "写标签记录失败，已停止写标签：" + kMarkup;
    QTest::newRow("journal error on the display") << Route::JournalErrorOnDisplay
                                                  << "写标签记录无法访问，已暂停写标签，恢复后继续：" + kMarkup;
    QTest::newRow("write report on the display") << Route::WriteReportOnDisplay << kMarkup;
    // The "EPC: " prefix is part of the text passed in, whereas the prefixes of the server and
    // journal rows are added by the window.
    QTest::newRow("read report on the display") << Route::ReadReportOnDisplay << "EPC: " + kMarkup;
}

void TestPlainText::markupShownAsWritten()
{
    QFETCH(Route, route);
    QFETCH(QString, shown);
    if (route == Route::CustomFileName) {
        QVERIFY(QDir().mkpath(QStringLiteral("自定义序列")));
        QFile file(QStringLiteral("自定义序列/") + kMarkup + QStringLiteral(".txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Written before the window is created, since nothing after that prompts this message. The
    // file object ends with the block, which flushes the text to disk.
    if (route == Route::SettingValue) {
        QFile config(QStringLiteral("config.ini"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[Write]\ntimeout=<b>soon</b>\n");
    }
    station::ListWindow s;
    auto *display = station::child<QLabel>(&s.window, "labelShow");
    switch (route) {
    case Route::CustomFileName: s.load->click(); break;
    // Creating the window has already raised the box.
    case Route::SettingValue: break;
    case Route::ServerMessageBox: s.window.onJournalFailed(kMarkup); break;
    case Route::JournalErrorOnDisplay: s.window.onJournalWait(true, kMarkup); break;
    case Route::WriteReportOnDisplay: s.window.onWriteMessage(kMarkup); break;
    case Route::ReadReportOnDisplay: s.window.onReadMessage(QStringLiteral("EPC: ") + kMarkup); break;
    }

    if (route == Route::JournalErrorOnDisplay || route == Route::WriteReportOnDisplay
        || route == Route::ReadReportOnDisplay) {
        // text() returns the same string whether or not it is rendered, so the format is what
        // proves the point. A QLabel left at its default would guess from the content and could
        // treat the markup as rich text.
        QCOMPARE(display->textFormat(), Qt::PlainText);
        QCOMPARE(display->text(), shown);
        return;
    }
    QCOMPARE(MessageBox::shown().size(), 1);
    const MessageBox::Shown box = MessageBox::shown().at(0);
    QCOMPARE(box.text, shown);
    QCOMPARE(box.textFormat, Qt::PlainText);
    // The box as it would be drawn: its label holds the text as plain text.
    const std::unique_ptr<QMessageBox> drawn = MessageBox::build(nullptr, box.icon, box.title, box.text, box.buttons);
    // The object name Qt gives the text label inside a QMessageBox.
    auto *label = drawn->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->text(), shown);
}

QTEST_MAIN(TestPlainText)
#include "tst_plaintext.moc"
