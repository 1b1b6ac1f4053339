// The list initialisation dialog, alone and run from the main window.
#include "hex.h"
#include "inittabledialog.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "windowhelpers.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

const QString kFirst = station::kFirstEpc;
using station::child;
using station::initValues;

void whenDialogOpens(const std::function<void(InitTableDialog *)> &act)
{
    station::whenModalOpens<InitTableDialog>(act);
}

struct Stored
{
    QString firstEpc;
    QString scale;
    QString number;
};

Stored stored()
{
    QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("InitData"));
    return {settings.value(QStringLiteral("first_epc")).toString(), settings.value(QStringLiteral("scale")).toString(),
            settings.value(QStringLiteral("number")).toString()};
}

void writeConfig(const QString &first, const QString &scale, int number)
{
    QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("InitData"));
    settings.setValue(QStringLiteral("first_epc"), first);
    settings.setValue(QStringLiteral("scale"), scale);
    settings.setValue(QStringLiteral("number"), number);
}

} // namespace

class TestInitTableDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void form();
    void preset_data();
    void preset();
    void ok_data();
    void ok();
    void cancel();
    void fromWindowAccepted_data();
    void fromWindowAccepted();
    void fromWindowNotAccepted_data();
    void fromWindowNotAccepted();
    void presetFromSettingsNotList();

private:
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestInitTableDialog::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
    MessageBox::setAutoAnswer(true);
    MessageBox::clearShown();
}

void TestInitTableDialog::cleanup()
{
    QDir::setCurrent(QDir::tempPath());
    m_dir.reset();
}

void TestInitTableDialog::form()
{
    InitTableDialog dialog(initValues(kFirst, false, 10000));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("初始化标签列表"));
    QCOMPARE(dialog.size(), QSize(340, 161));
    QVERIFY(!dialog.windowIcon().isNull());
    auto *number = child<QSpinBox>(&dialog, "spinBoxNumber");
    QCOMPARE(number->minimum(), 100);
    QCOMPARE(number->maximum(), 10000);
    QCOMPARE(number->suffix(), QStringLiteral(" 个"));
    QCOMPARE(child<QPushButton>(&dialog, "pushButtonOK")->text(), QStringLiteral("确定"));
    QCOMPARE(child<QPushButton>(&dialog, "pushButtonCancel")->text(), QStringLiteral("取消"));
    auto *hex = child<QRadioButton>(&dialog, "radioButtonHex");
    auto *dec = child<QRadioButton>(&dialog, "radioButtonDec");
    QCOMPARE(hex->text(), QStringLiteral("十六进制"));
    QCOMPARE(dec->text(), QStringLiteral("十进制"));
    dec->click();
    QVERIFY(!hex->isChecked()); // the two exclude each other
}

void TestInitTableDialog::preset_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<int>("number");

    QTest::newRow("hex 500") << kFirst << false << 500;
    QTest::newRow("dec 100") << "000000000000000000000001" << true << 100;
    QTest::newRow("negative") << "FFFFFFFFFFFFFFFFFFFFFFFF" << false << -3;
}

void TestInitTableDialog::preset()
{
    QFETCH(QString, first);
    QFETCH(bool, decimal);
    QFETCH(int, number);
    InitTableDialog dialog(initValues(first, decimal, number));
    QCOMPARE(child<QLineEdit>(&dialog, "lineEdit")->text(), first);
    QCOMPARE(child<QRadioButton>(&dialog, "radioButtonDec")->isChecked(), decimal);
    QCOMPARE(child<QRadioButton>(&dialog, "radioButtonHex")->isChecked(), !decimal);
    // The count opens at 10000 whatever is stored.
    QCOMPARE(child<QSpinBox>(&dialog, "spinBoxNumber")->value(), 10000);
    QCOMPARE(dialog.values.number, number);
}

void TestInitTableDialog::ok_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("firstEpc"); // what OK stores; null: refused
    QTest::addColumn<QString>("message");  // the warning of a refusal

    const QString length = QStringLiteral("epc数据必须达到96bit");
    const QString notHex = QStringLiteral("第一个标签epc只能含有十六进制数字（0-9、A-F）");
    QTest::newRow("plain") << kFirst << kFirst << QString();
    QTest::newRow("groups of four") << "3012 D89B 7009 DFC0 0000 2711" << kFirst << QString();
    QTest::newRow("spaces around") << "  3012D89B7009DFC000002711 " << kFirst << QString();
    QTest::newRow("lower case") << "3012d89b7009dfc000002711" << kFirst << QString();
    QTest::newRow("23") << kFirst.left(23) << QString() << length;
    QTest::newRow("25") << kFirst + "1" << QString() << length;
    QTest::newRow("23 with spaces") << "3012 D89B 7009 DFC0 0000 271" << QString() << length;
    QTest::newRow("tab is not removed") << "3012D89B7009DFC00000\t2711" << QString() << length;
    QTest::newRow("empty") << "" << QString() << length;
    // 24 characters, but not all hex digits: nothing may become a 00 byte.
    QTest::newRow("G") << "3012D89B7009DFC00000G711" << QString() << notHex;
    QTest::newRow("sign") << "+012D89B7009DFC000002711" << QString() << notHex;
    QTest::newRow("tab inside") << "3012D89B7009DFC0000\t2711" << QString() << notHex;
    QTest::newRow("0x") << "0x12D89B7009DFC000002711" << QString() << notHex;
    QTest::newRow("full-width digit") << QStringLiteral("３012D89B7009DFC000002711") << QString() << notHex;
}

void TestInitTableDialog::ok()
{
    QFETCH(QString, typed);
    QFETCH(QString, firstEpc);
    QFETCH(QString, message);

    const InitDataValues before = initValues(QStringLiteral("E20000000000000000000000"), false, 500);
    InitTableDialog dialog(before);
    dialog.show();
    child<QLineEdit>(&dialog, "lineEdit")->setText(typed);
    child<QRadioButton>(&dialog, "radioButtonDec")->click();
    child<QSpinBox>(&dialog, "spinBoxNumber")->setValue(250);
    child<QPushButton>(&dialog, "pushButtonOK")->click();

    if (!firstEpc.isNull()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QVERIFY(MessageBox::shown().isEmpty());
        QCOMPARE(bytesToHex(dialog.values.firstEpc, 0, 12), firstEpc);
        QCOMPARE(dialog.values.decimal, true);
        QCOMPARE(dialog.values.number, 250);
    } else {
        QVERIFY(dialog.isVisible());
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).icon, QMessageBox::Warning);
        QCOMPARE(MessageBox::shown().at(0).title, QStringLiteral("错误"));
        QCOMPARE(MessageBox::shown().at(0).text, message);
        QCOMPARE(MessageBox::shown().at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Fields as they were, values untouched.
        QCOMPARE(child<QLineEdit>(&dialog, "lineEdit")->text(), typed);
        QCOMPARE(child<QSpinBox>(&dialog, "spinBoxNumber")->value(), 250);
        QCOMPARE(bytesToHex(dialog.values.firstEpc, 0, 12), QStringLiteral("E20000000000000000000000"));
        QCOMPARE(dialog.values.decimal, false);
        QCOMPARE(dialog.values.number, 500);
    }
}

void TestInitTableDialog::cancel()
{
    InitTableDialog dialog(initValues(kFirst, true, 700));
    dialog.show();
    child<QLineEdit>(&dialog, "lineEdit")->setText(QStringLiteral("000000000000000000000000"));
    child<QRadioButton>(&dialog, "radioButtonHex")->click();
    child<QPushButton>(&dialog, "pushButtonCancel")->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(bytesToHex(dialog.values.firstEpc, 0, 12), kFirst);
    QCOMPARE(dialog.values.decimal, true);
    QCOMPARE(dialog.values.number, 700);
}

void TestInitTableDialog::fromWindowAccepted_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("storedEpc");
    QTest::addColumn<QString>("row9");

    QTest::newRow("defaults") << kFirst << false << 10000 << kFirst << "3012D89B7009DFC00000271A";
    QTest::newRow("lower case, decimal") << "3012d89b7009dfc000002711" << true << 100 << kFirst
                                         << "3012D89B7009DFC000002720";
    QTest::newRow("spaced") << "E200 0000 0000 0000 0000 0000" << false << 300 << "E20000000000000000000000"
                            << "E20000000000000000000009";
}

void TestInitTableDialog::fromWindowAccepted()
{
    QFETCH(QString, typed);
    QFETCH(bool, decimal);
    QFETCH(int, number);

    MainWindow window;
    auto *view = child<QTableView>(&window, "tableViewEpcList");
    auto *next = child<QLineEdit>(&window, "lineEdit_InitSN");
    QAbstractItemModel *before = view->model();
    // Catch the moment the new list shows its first row: the settings must be written by then.
    Stored atRebuild;
    connect(next, &QLineEdit::textChanged, this, [&atRebuild] { atRebuild = stored(); });

    bool acted = false;
    whenDialogOpens([&](InitTableDialog *dialog) {
        // Opens preset from the (absent) settings: the defaults.
        QCOMPARE(child<QLineEdit>(dialog, "lineEdit")->text(), kFirst);
        child<QLineEdit>(dialog, "lineEdit")->setText(typed);
        child<QRadioButton>(dialog, decimal ? "radioButtonDec" : "radioButtonHex")->click();
        child<QSpinBox>(dialog, "spinBoxNumber")->setValue(number);
        child<QPushButton>(dialog, "pushButtonOK")->click();
        acted = true;
    });
    child<QPushButton>(&window, "pushButtonInitData")->click();
    QVERIFY(acted);

    QFETCH(QString, storedEpc);
    QFETCH(QString, row9);
    const Stored now = stored();
    QCOMPARE(now.firstEpc, storedEpc);
    QCOMPARE(now.scale, decimal ? QStringLiteral("Dec") : QStringLiteral("Hex"));
    QCOMPARE(now.number, QString::number(number));
    if (storedEpc != kFirst) {
        QCOMPARE(atRebuild.firstEpc, storedEpc);
        QCOMPARE(atRebuild.number, QString::number(number));
    }

    QVERIFY(view->model() != before);
    QCOMPARE(view->model()->rowCount(), number);
    QCOMPARE(view->model()->index(0, 1).data().toString(), storedEpc);
    QCOMPARE(view->model()->index(9, 1).data().toString(), row9);
    QCOMPARE(next->text(), storedEpc);
    QVERIFY(MessageBox::shown().isEmpty());
}

void TestInitTableDialog::fromWindowNotAccepted_data()
{
    QTest::addColumn<QString>("refused"); // typed for an OK that is refused before leaving; null: none
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("how"); // 0 Cancel, 1 Escape, 2 close

    QTest::newRow("cancel") << QString() << QString() << 0;
    QTest::newRow("escape") << QString() << QString() << 1;
    QTest::newRow("close") << QString() << QString() << 2;
    QTest::newRow("too short, then cancel") << "12345" << "epc数据必须达到96bit" << 0;
    QTest::newRow("not hex, then cancel") << "E2000000000000000000000G" << "第一个标签epc只能含有十六进制数字（0-9、A-F）"
                                          << 0;
}

void TestInitTableDialog::fromWindowNotAccepted()
{
    QFETCH(QString, refused);
    QFETCH(QString, message);
    QFETCH(int, how);

    MainWindow window;
    auto *view = child<QTableView>(&window, "tableViewEpcList");
    QAbstractItemModel *before = view->model();
    const QString row0 = before->index(0, 1).data().toString();

    bool acted = false;
    bool stillOpen = false;
    whenDialogOpens([&](InitTableDialog *dialog) {
        child<QLineEdit>(dialog, "lineEdit")->setText(refused.isNull() ? QStringLiteral("E20000000000000000000000")
                                                                        : refused);
        child<QSpinBox>(dialog, "spinBoxNumber")->setValue(100);
        if (!refused.isNull()) {
            child<QPushButton>(dialog, "pushButtonOK")->click();
            stillOpen = dialog->isVisible();
        }
        if (how == 0)
            child<QPushButton>(dialog, "pushButtonCancel")->click();
        else if (how == 1)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->close();
        acted = true;
    });
    child<QPushButton>(&window, "pushButtonInitData")->click();
    QVERIFY(acted);

    // Nothing stored, the list untouched.
    QVERIFY(!QFile::exists(QStringLiteral("config.ini")));
    QCOMPARE(view->model(), before);
    QCOMPARE(view->model()->rowCount(), 10000);
    QCOMPARE(view->model()->index(0, 1).data().toString(), row0);
    if (!refused.isNull()) {
        QVERIFY(stillOpen);
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).text, message);
    } else {
        QVERIFY(MessageBox::shown().isEmpty());
    }
}

void TestInitTableDialog::presetFromSettingsNotList()
{
    writeConfig(QStringLiteral("E2801160600002054E3B1234"), QStringLiteral("Dec"), 500);
    MainWindow window;
    // Another list on screen than the stored one.
    window.initTable(initValues(kFirst, false, 150));

    QString shownFirst;
    bool shownDec = false;
    int shownNumber = 0;
    whenDialogOpens([&](InitTableDialog *dialog) {
        shownFirst = child<QLineEdit>(dialog, "lineEdit")->text();
        shownDec = child<QRadioButton>(dialog, "radioButtonDec")->isChecked();
        shownNumber = child<QSpinBox>(dialog, "spinBoxNumber")->value();
        dialog->reject();
    });
    child<QPushButton>(&window, "pushButtonInitData")->click();
    QCOMPARE(shownFirst, QStringLiteral("E2801160600002054E3B1234"));
    QVERIFY(shownDec);
    QCOMPARE(shownNumber, 10000);
    QCOMPARE(stored().number, QStringLiteral("500"));
}

QTEST_MAIN(TestInitTableDialog)
#include "tst_inittabledialog.moc"
