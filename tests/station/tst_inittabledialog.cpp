// The list initialisation dialog, alone and run from the main window.
#include "common/messagebox.h"
#include "epclist/epcgroups.h"
#include "epclist/inittabledialog.h"
#include "mainwindow/mainwindow.h"
#include "station/gs1list.h"
#include "station/hex.h"
#include "station/translation.h"
#include "windowhelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <gs1/epc.h>

#include <functional>

namespace {

const QString kFirst = station::kFirstEpc;
using station::child;
using station::initValues;
using station::ListWindow;

// Has to be called before the click that opens the dialog, because the click returns only when the
// dialog has closed. `act` therefore runs inside that click and may capture the test's locals by
// reference. It must also end the dialog, or the click never comes back.
void whenDialogOpens(const std::function<void(InitTableDialog *)> &act)
{
    station::whenModalOpens<InitTableDialog>(act);
}

// The values as the text in config.ini, not converted, so that an absent key shows as an empty
// string and is not mistaken for a number 0.
struct Stored
{
    QString firstEpc;
    QString scale;
    QString number;
};

Stored stored()
{
    // The relative name resolves against the current directory, which init() has pointed at the
    // test's own temporary one. QSettings objects on the same file share their data within a
    // process, so what the window has just set is seen here at once.
    QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("InitData"));
    return {settings.value(QStringLiteral("first_epc")).toString(), settings.value(QStringLiteral("scale")).toString(),
            settings.value(QStringLiteral("number")).toString()};
}

// Prepares a stored list, so it is called before the window that is to find it is created.
void writeConfig(const QString &first, const QString &scale, int number)
{
    QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("InitData"));
    settings.setValue(QStringLiteral("first_epc"), first);
    settings.setValue(QStringLiteral("scale"), scale);
    settings.setValue(QStringLiteral("number"), number);
}

// What a GS1 list is asked for, as typed into the dialog.
struct Gs1Input
{
    int scheme = 1; // index of the scheme box: 1 SGTIN-96, 2 GRAI-96
    QString gtin;
    // A GTIN does not tell where its company prefix ends, so the length is given apart:
    // 80614141123458 splits into 0614141 and 812345 with 7 digits, but into 061414 and 8112345
    // with 6.
    int prefixDigits = 7;
    int filter = 0;
    QString companyPrefix;
    QString assetType;
    QString serial;
    // The smallest count the dialog's spin box takes; setValue would raise anything lower to it.
    int number = 100;
};

// Sets the fields of both GS1 pages, including the page the scheme does not show, since the
// widgets are found by name whether visible or not. The spin boxes clamp what lies outside their
// range, so only the line edits can carry input that is to be refused.
void fill(InitTableDialog *dialog, const Gs1Input &in)
{
    child<QComboBox>(dialog, "comboBoxScheme")->setCurrentIndex(in.scheme);
    child<QLineEdit>(dialog, "lineEditGtin")->setText(in.gtin);
    child<QSpinBox>(dialog, "spinBoxPrefixDigits")->setValue(in.prefixDigits);
    child<QSpinBox>(dialog, "spinBoxFilter")->setValue(in.filter);
    child<QLineEdit>(dialog, "lineEditCompanyPrefix")->setText(in.companyPrefix);
    child<QLineEdit>(dialog, "lineEditAssetType")->setText(in.assetType);
    child<QLineEdit>(dialog, "lineEditFirstSerial")->setText(in.serial);
    child<QSpinBox>(dialog, "spinBoxNumber")->setValue(in.number);
}

// The 24 hex digits of a tag URI by the GS1 module, in this process.
QString encodeHere(const QString &tagUri)
{
    gs1::Identity id;
    gs1::Epc epc{};
    // The text for a failure differs from the one encodeByTool gives, so that a URI refused by
    // both still fails the comparison of the two.
    if (!gs1::parseUri(tagUri.toStdString(), id).ok() || !gs1::encode(id, epc).ok())
        return QStringLiteral("(refused)");
    return QString::fromStdString(gs1::toHex(epc));
}

// The same by the command-line tool.
QString encodeByTool(const QString &tagUri)
{
    QProcess tool;
    // Runs the tool as its own process, with its path compiled in as a macro. A tool that does not
    // start, hangs for ten seconds, crashes or exits with an error yields a text that equals no
    // EPC, and the failed comparison then prints what the tool said.
    tool.start(QStringLiteral(READERLINK_TOOL), {QStringLiteral("epc"), QStringLiteral("encode"), tagUri});
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QStringLiteral("(tool failed: %1)").arg(QString::fromLocal8Bit(tool.readAllStandardError()));
    // The output ends in a line break, which would spoil the comparison.
    return QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
}

// What the list shows in its third column. The pure identity leaves out the filter and the tag
// size: urn:epc:tag:sgtin-96:3.0614141.812345.6789 becomes urn:epc:id:sgtin:0614141.812345.6789. A
// URI that does not parse gives a null string.
QString pureIdentityOf(const QString &tagUri)
{
    gs1::Identity id;
    if (!gs1::parseUri(tagUri.toStdString(), id).ok())
        return QString();
    return QString::fromStdString(gs1::pureIdentityUri(id));
}

QString storedKey(const char *key)
{
    QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    return settings.value(QStringLiteral("InitData/") + QLatin1String(key)).toString();
}

} // namespace

// Lets a Gs1Input travel through the data tables, which hold their cells as QVariant. It
// specialises a Qt template, so it must stand outside the unnamed namespace, and before the first
// addColumn<Gs1Input>.
Q_DECLARE_METATYPE(Gs1Input)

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
    void gs1List_data();
    void gs1List();
    void gs1Refused_data();
    void gs1Refused();
    void gs1RefusedAtStartUp();
    void counterAfterGs1();
    void gs1FieldsLineUp_data();
    void gs1FieldsLineUp();
    void gs1RefusalInEnglish();

private:
    // Replaced for every data row, so that no row finds the config.ini of the one before.
    QScopedPointer<QTemporaryDir> m_dir;
};

// Runs before each test function and each of its data rows. The settings file is opened by a
// relative name, so changing into an empty directory gives every row a station without stored
// settings. The recorded message boxes are cleared because the tests count them.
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
    // Leave the directory before it is removed: Windows does not delete the current directory of a
    // running process.
    QDir::setCurrent(QDir::tempPath());
    m_dir.reset();
}

void TestInitTableDialog::form()
{
    // Built directly, without a window or settings: the dialog works on the values it is given and
    // leaves storing them to its caller.
    InitTableDialog dialog(initValues(kFirst, false, 10000));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("初始化标签列表"));
    QCOMPARE(dialog.size(), QSize(400, 250));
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

    // The scheme: counting is the default and shows the first EPC; a GS1 scheme
    // shows its own fields and the first serial.
    auto *scheme = child<QComboBox>(&dialog, "comboBoxScheme");
    auto *pages = child<QStackedWidget>(&dialog, "stackedWidgetScheme");
    QCOMPARE(scheme->count(), 3);
    QCOMPARE(scheme->itemText(1), QStringLiteral("SGTIN-96"));
    QCOMPARE(scheme->itemText(2), QStringLiteral("GRAI-96"));
    QCOMPARE(scheme->currentIndex(), 0);
    // isVisible() is false for every child of a hidden window, so the visibility checks below mean
    // something only once the dialog is shown.
    dialog.show();
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("pageCounter"));
    QVERIFY(!child<QLineEdit>(&dialog, "lineEditFirstSerial")->isVisible());
    scheme->setCurrentIndex(1);
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("pageSgtin"));
    QVERIFY(child<QLineEdit>(&dialog, "lineEditFirstSerial")->isVisible());
    // A GS1 company prefix has 6 to 12 digits, and the filter is a three-bit field, hence 7 at
    // most.
    QCOMPARE(child<QSpinBox>(&dialog, "spinBoxPrefixDigits")->minimum(), 6);
    QCOMPARE(child<QSpinBox>(&dialog, "spinBoxPrefixDigits")->maximum(), 12);
    QCOMPARE(child<QSpinBox>(&dialog, "spinBoxFilter")->maximum(), 7);
    scheme->setCurrentIndex(2);
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("pageGrai"));
    QVERIFY(child<QLineEdit>(&dialog, "lineEditFirstSerial")->isVisible());
}

void TestInitTableDialog::preset_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<int>("number");

    QTest::newRow("hex 500") << kFirst << false << 500;
    QTest::newRow("dec 100") << "000000000000000000000001" << true << 100;
    // A count the spin box cannot show: -3 lies below its minimum of 100. It must neither upset
    // the form nor be altered in the values.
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
    // Showing 10000 does not change the values: they keep the number passed in until OK takes over
    // the fields.
    QCOMPARE(dialog.values.number, number);
}

// The rows fix the order of the checks: spaces are removed first, then the length is tested, then
// the digits. The two tab rows show it. With 24 digits and a tab the text is 25 characters long
// and fails on its length; with 23 digits and a tab it has the right length and fails as not hex.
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
    // 28 characters as typed, but 23 once the five spaces are gone: the length is that of the text
    // without spaces.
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

    // Each of these values differs from what is entered below, so a field taken over by a refused
    // OK, or missed by an accepted one, shows up.
    const InitDataValues before = initValues(QStringLiteral("E20000000000000000000000"), false, 500);
    InitTableDialog dialog(before);
    dialog.show();
    child<QLineEdit>(&dialog, "lineEdit")->setText(typed);
    child<QRadioButton>(&dialog, "radioButtonDec")->click();
    child<QSpinBox>(&dialog, "spinBoxNumber")->setValue(250);
    child<QPushButton>(&dialog, "pushButtonOK")->click();

    // Null, not empty, marks a refusal. QFETCH keeps the difference, as the table holds the
    // QString itself.
    if (!firstEpc.isNull()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QVERIFY(MessageBox::shown().isEmpty());
        QCOMPARE(bytesToHex(dialog.values.firstEpc, 0, 12), firstEpc);
        QCOMPARE(dialog.values.decimal, true);
        QCOMPARE(dialog.values.number, 250);
    } else {
        // A refused OK leaves the dialog open, so the operator can correct the text instead of
        // typing everything again.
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

// Every kind of field but the count is changed before Cancel. The values must still be those the
// dialog was built with, since a caller that looked only at them would otherwise take over a
// cancelled input.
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

    // Row 9 is nine steps on from the first EPC: 2711 + 9 is 271A in hex. The next row starts from
    // the same EPC but counts in decimal, where 2711 + 9 is 2720. The letters further left stay as
    // they are.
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
    // Taken before the click, to tell a list that was built anew from one that was merely kept.
    QAbstractItemModel *before = view->model();
    // Catch the moment the new list shows its first row: the settings must be written by then.
    Stored atRebuild;
    // The field shows the first EPC of the list, so its change marks the moment the new list is in
    // place.
    connect(next, &QLineEdit::textChanged, this, [&atRebuild] { atRebuild = stored(); });

    bool acted = false;
    whenDialogOpens([&](InitTableDialog *dialog) {
        // Opens preset from the (absent) settings: the defaults.
        QCOMPARE(child<QLineEdit>(dialog, "lineEdit")->text(), kFirst);
        child<QLineEdit>(dialog, "lineEdit")->setText(typed);
        child<QRadioButton>(dialog, decimal ? "radioButtonDec" : "radioButtonHex")->click();
        child<QSpinBox>(dialog, "spinBoxNumber")->setValue(number);
        child<QPushButton>(dialog, "pushButtonOK")->click();
        // Checked after the click. Without it, a dialog that never opened would leave the checks
        // inside the callback unrun and unnoticed.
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
    // A line edit signals only a real change of its text. Where the list starts at the default EPC
    // again, nothing is caught and atRebuild stays empty, so only the row starting at E200... can
    // check the order.
    if (storedEpc != kFirst) {
        QCOMPARE(atRebuild.firstEpc, storedEpc);
        QCOMPARE(atRebuild.number, QString::number(number));
    }

    QVERIFY(view->model() != before);
    // The model has the number just accepted, not the 10000 rows the window started with.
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
        // Without a refusal the field still gets a valid EPC, and the count is changed too. Had
        // the dialog been accepted by mistake, the list and the settings would show it.
        child<QLineEdit>(dialog, "lineEdit")->setText(refused.isNull() ? QStringLiteral("E20000000000000000000000")
                                                                        : refused);
        child<QSpinBox>(dialog, "spinBoxNumber")->setValue(100);
        if (!refused.isNull()) {
            child<QPushButton>(dialog, "pushButtonOK")->click();
            // Noted before the dialog is left below; after that it could no longer be told whether
            // the refused OK had closed it.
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
    // With no settings stored, the window starts with the default list of 10000.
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
    // Three sources disagree on purpose: the file says E280... in decimal with 500, the list on
    // screen starts at kFirst in hex with 150, and the spin box opens at 10000. The dialog's
    // fields then tell where each of them came from.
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
    // Opening and rejecting the dialog writes nothing back: the 10000 it showed has not replaced
    // the stored 500.
    QCOMPARE(stored().number, QStringLiteral("500"));
}

void TestInitTableDialog::gs1List_data()
{
    QTest::addColumn<Gs1Input>("input");
    QTest::addColumn<QString>("firstUri"); // tag URIs of the first and the last row
    QTest::addColumn<QString>("lastUri");
    QTest::addColumn<QString>("published"); // the first EPC where a published vector gives it
    QTest::addColumn<QString>("warning");   // shown, and the list made all the same

    // The same object is changed from row to row, and each row copies it as it stands at that
    // point. A row put in between inherits what was set above it and passes its own changes on to
    // the rows below.
    Gs1Input in;
    in.gtin = QStringLiteral("80614141123458");
    in.filter = 3;
    in.serial = QStringLiteral("6789");
    // GS1 EPC Tag Data Standard, Appendix E: (01)80614141123458 (21)6789.
    QTest::newRow("SGTIN published, filter 3")
        << in << "urn:epc:tag:sgtin-96:3.0614141.812345.6789" << "urn:epc:tag:sgtin-96:3.0614141.812345.6888"
        << "3074257BF7194E4000001A85" << "SGTIN-96：过滤值 3 是 SGTIN-96 的保留值";
    // Only the filter differs from the row above, and only the second byte of the EPC with it.
    // That byte holds the filter in its top three bits: 011 1 0100 is 74 for filter 3 and 001 1
    // 0100 is 34 for filter 1.
    in.filter = 1;
    QTest::newRow("SGTIN published, filter 1")
        << in << "urn:epc:tag:sgtin-96:1.0614141.812345.6789" << "urn:epc:tag:sgtin-96:1.0614141.812345.6888"
        << "3034257BF7194E4000001A85" << QString();
    // With a 12-digit prefix only the leading 8 of the GTIN is left for the item part, hence
    // 061414112345.8. Serial 0 is a valid start, and 250 numbers from it end at 249.
    in.prefixDigits = 12;
    in.filter = 0;
    in.serial = QStringLiteral("0");
    in.number = 250;
    QTest::newRow("SGTIN 12-digit prefix from serial 0")
        << in << "urn:epc:tag:sgtin-96:0.061414112345.8.0" << "urn:epc:tag:sgtin-96:0.061414112345.8.249" << QString()
        << QString();
    in.prefixDigits = 6;
    in.filter = 2;
    // 101 numbers from 274877906843 end exactly at 274877906943, which is 2^38 - 1, the last
    // serial the field holds. One more would be refused.
    in.serial = QStringLiteral("274877906843");
    in.number = 101;
    QTest::newRow("SGTIN 6-digit prefix up to the last serial")
        << in << "urn:epc:tag:sgtin-96:2.061414.8112345.274877906843"
        << "urn:epc:tag:sgtin-96:2.061414.8112345.274877906943" << QString() << QString();

    Gs1Input grai;
    grai.scheme = 2;
    grai.companyPrefix = QStringLiteral("0614141");
    grai.assetType = QStringLiteral("12345");
    grai.serial = QStringLiteral("5678");
    QTest::newRow("GRAI 7-digit prefix") << grai << "urn:epc:tag:grai-96:0.0614141.12345.5678"
                                         << "urn:epc:tag:grai-96:0.0614141.12345.5777" << QString() << QString();
    grai.companyPrefix = QStringLiteral("061414");
    // Prefix and asset type have 12 digits together, here 6 and 6, above 7 and 5. The leading
    // zeros count, so the asset type has to be kept as text.
    grai.assetType = QStringLiteral("000123");
    grai.serial = QStringLiteral("274877906843");
    grai.number = 101;
    QTest::newRow("GRAI 6-digit prefix up to the last serial")
        << grai << "urn:epc:tag:grai-96:0.061414.000123.274877906843"
        << "urn:epc:tag:grai-96:0.061414.000123.274877906943" << QString() << QString();
}

void TestInitTableDialog::gs1List()
{
    QFETCH(Gs1Input, input);
    QFETCH(QString, firstUri);
    QFETCH(QString, lastUri);
    QFETCH(QString, published);
    QFETCH(QString, warning);

    // The expected EPCs come from the tag URIs and not from the dialog's input, so splitting the
    // GTIN or counting the serial wrongly cannot cancel out.
    const QString first = encodeByTool(firstUri);
    const QString last = encodeByTool(lastUri);
    // The command-line tool and the module in this process agree.
    QCOMPARE(first, encodeHere(firstUri));
    QCOMPARE(last, encodeHere(lastUri));
    if (!published.isEmpty())
        QCOMPARE(first, published);
    const QString scheme = input.scheme == 1 ? QStringLiteral("SGTIN-96") : QStringLiteral("GRAI-96");

    {
        // Lives only in this block: the window must be gone before the second one is made, which
        // then has nothing but config.ini to restore the list from.
        ListWindow s;
        bool acted = false;
        whenDialogOpens([&](InitTableDialog *dialog) {
            fill(dialog, input);
            child<QPushButton>(dialog, "pushButtonOK")->click();
            acted = true;
        });
        child<QPushButton>(&s.window, "pushButtonInitData")->click();
        QVERIFY(acted);
        if (warning.isEmpty()) {
            QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(MessageBox::shown().value(0).text));
        } else {
            // A warning is no refusal: the box is shown once, and the list checked below is made
            // as without it.
            QCOMPARE(MessageBox::shown().size(), 1);
            QCOMPARE(MessageBox::shown().at(0).title, QStringLiteral("系统提示"));
            QCOMPARE(MessageBox::shown().at(0).text, warning);
        }

        // The list counts the serial: the dialog makes what the tool makes.
        QCOMPARE(s.model()->rowCount(), input.number);
        // First and last row together pin the count: for 100 numbers from 6789 the last is 6888,
        // with all 24 digits as the tool encodes them.
        QCOMPARE(s.epc(0), first);
        QCOMPARE(s.epc(input.number - 1), last);
        QCOMPARE(s.next->text(), first);
        QCOMPARE(s.model()->index(0, 2).data().toString(), pureIdentityOf(firstUri));
        QCOMPARE(s.model()->index(input.number - 1, 2).data().toString(), pureIdentityOf(lastUri));
        // The journal knows it by its scheme, apart from a hex list of the same first EPC.
        QCOMPARE(s.window.epcGroups()->identity().key(), QStringLiteral("generated:%1:%2").arg(first, scheme));

        // Stored: the scheme, its fields, and the first EPC as made.
        QCOMPARE(storedKey("scheme"), scheme);
        QCOMPARE(storedKey("first_epc"), first);
        QCOMPARE(storedKey("first_serial"), input.serial);
        QCOMPARE(storedKey("number"), QString::number(input.number));
        // Only the fields of the chosen scheme are compared, as the input leaves those of the
        // other scheme empty.
        if (input.scheme == 1) {
            QCOMPARE(storedKey("gtin"), input.gtin);
            QCOMPARE(storedKey("prefix_digits"), QString::number(input.prefixDigits));
            QCOMPARE(storedKey("filter"), QString::number(input.filter));
        } else {
            QCOMPARE(storedKey("company_prefix"), input.companyPrefix);
            QCOMPARE(storedKey("asset_type"), input.assetType);
        }
    }

    // Restored at start-up: the same list, and the dialog offers the same input.
    ListWindow again;
    QCOMPARE(again.model()->rowCount(), input.number);
    QCOMPARE(again.epc(0), first);
    QCOMPARE(again.epc(input.number - 1), last);
    QCOMPARE(again.window.epcGroups()->identity().key(), QStringLiteral("generated:%1:%2").arg(first, scheme));
    // Starts from the defaults, with an empty serial. Every row of the table has a serial, so the
    // comparison below fails if the dialog never opened.
    Gs1Input shown;
    whenDialogOpens([&](InitTableDialog *dialog) {
        shown.scheme = child<QComboBox>(dialog, "comboBoxScheme")->currentIndex();
        shown.gtin = child<QLineEdit>(dialog, "lineEditGtin")->text();
        shown.prefixDigits = child<QSpinBox>(dialog, "spinBoxPrefixDigits")->value();
        shown.filter = child<QSpinBox>(dialog, "spinBoxFilter")->value();
        shown.companyPrefix = child<QLineEdit>(dialog, "lineEditCompanyPrefix")->text();
        shown.assetType = child<QLineEdit>(dialog, "lineEditAssetType")->text();
        shown.serial = child<QLineEdit>(dialog, "lineEditFirstSerial")->text();
        dialog->reject();
    });
    child<QPushButton>(&again.window, "pushButtonInitData")->click();
    QCOMPARE(shown.scheme, input.scheme);
    QCOMPARE(shown.serial, input.serial);
    if (input.scheme == 1) {
        QCOMPARE(shown.gtin, input.gtin);
        QCOMPARE(shown.prefixDigits, input.prefixDigits);
        QCOMPARE(shown.filter, input.filter);
    } else {
        QCOMPARE(shown.companyPrefix, input.companyPrefix);
        QCOMPARE(shown.assetType, input.assetType);
    }
}

void TestInitTableDialog::gs1Refused_data()
{
    QTest::addColumn<Gs1Input>("input");
    QTest::addColumn<QString>("message");

    Gs1Input sgtin;
    sgtin.gtin = QStringLiteral("80614141123458");
    // 274877906943 - 274877906845 + 1 = 99.
    sgtin.serial = QStringLiteral("274877906845"); // 99 serials left, 100 asked for
    QTest::newRow("SGTIN past the serial field")
        << sgtin
        << "SGTIN-96：从序列号 274877906845 起的 100 个号码超出 SGTIN-96 的 38 位序列号字段：最多 99 个"
           "（最大序列号 274877906943）";
    // One past the largest serial. It still reads as a number, so the message names the scheme and
    // its field, unlike the rows below, whose text gives no usable number and gets the general
    // message.
    sgtin.serial = QStringLiteral("274877906944");
    QTest::newRow("SGTIN serial beyond the field")
        << sgtin << "SGTIN-96：序列号 274877906944 超出 SGTIN-96 的 38 位序列号字段（最大 274877906943）";
    sgtin.serial = QStringLiteral("18446744073709551616"); // 2^64: no 64-bit number either
    QTest::newRow("serial past 64 bits") << sgtin << "首个序列号必须是0到274877906943之间的整数";
    sgtin.serial = QStringLiteral("12a");
    QTest::newRow("serial not a number") << sgtin << "首个序列号必须是0到274877906943之间的整数";
    sgtin.serial = QStringLiteral("-1");
    QTest::newRow("serial negative") << sgtin << "首个序列号必须是0到274877906943之间的整数";
    sgtin.serial = QString();
    QTest::newRow("serial empty") << sgtin << "首个序列号必须是0到274877906943之间的整数";
    sgtin.serial = QStringLiteral("1");
    // The check digit of 8061414112345 is 8: weighting the digits 3 and 1 in turn from the left
    // gives 102, and 8 are missing to 110. A 9 in its place is refused, and the message names both
    // digits.
    sgtin.gtin = QStringLiteral("80614141123459");
    QTest::newRow("GTIN check digit") << sgtin << "SGTIN-96：GTIN 80614141123459 的校验位是 9，应为 8";
    sgtin.gtin = QStringLiteral("8061414112345");
    QTest::newRow("GTIN of 13 digits") << sgtin << "SGTIN-96：GTIN-14 应为 14 位数字，而不是 13 位";

    Gs1Input grai;
    grai.scheme = 2;
    grai.companyPrefix = QStringLiteral("0614141");
    grai.assetType = QStringLiteral("12345");
    // The largest serial itself is valid, so one number fits. It is the count of 100 that is
    // refused.
    grai.serial = QStringLiteral("274877906943");
    QTest::newRow("GRAI past the serial field")
        << grai
        << "GRAI-96：从序列号 274877906943 起的 100 个号码超出 GRAI-96 的 38 位序列号字段：最多 1 个"
           "（最大序列号 274877906943）";
    grai.serial = QStringLiteral("1");
    grai.companyPrefix = QStringLiteral("06141");
    QTest::newRow("GRAI prefix of 5 digits")
        << grai << "GRAI-96：厂商识别代码为 5 位，GRAI-96 不支持（须为 6 到 12 位）";
}

void TestInitTableDialog::gs1Refused()
{
    QFETCH(Gs1Input, input);
    QFETCH(QString, message);

    ListWindow s;
    QAbstractItemModel *before = s.model();
    bool acted = false;
    bool stillOpen = false;
    // Receives a copy of the dialog's values from inside the callback, since the dialog cannot be
    // relied on once the click has returned.
    InitDataValues kept{};
    whenDialogOpens([&](InitTableDialog *dialog) {
        fill(dialog, input);
        child<QPushButton>(dialog, "pushButtonOK")->click();
        // Read between the refused OK and the reject() that ends the dialog, which is needed for
        // the click to return.
        stillOpen = dialog->isVisible();
        kept = dialog->values;
        dialog->reject();
        acted = true;
    });
    child<QPushButton>(&s.window, "pushButtonInitData")->click();
    QVERIFY(acted);

    QVERIFY(stillOpen);
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().at(0).icon, QMessageBox::Warning);
    QCOMPARE(MessageBox::shown().at(0).title, QStringLiteral("错误"));
    QCOMPARE(MessageBox::shown().at(0).text, message);
    // Nothing taken, nothing stored, nothing generated.
    QVERIFY(kept.scheme == ListScheme::Counter);
    QVERIFY(!QFile::exists(QStringLiteral("config.ini")));
    QCOMPARE(s.model(), before);
    QCOMPARE(s.model()->rowCount(), 10000);
    // Still the default list the window started with.
    QCOMPARE(s.epc(0), kFirst);
}

void TestInitTableDialog::gs1RefusedAtStartUp()
{
    // A stored GS1 list that no longer fits (number raised by hand in the file).
    {
        QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("InitData"));
        settings.setValue(QStringLiteral("scheme"), QStringLiteral("SGTIN-96"));
        settings.setValue(QStringLiteral("gtin"), QStringLiteral("80614141123458"));
        settings.setValue(QStringLiteral("prefix_digits"), 7);
        // 944 serials are left from here: 274877906943 - 274877906000 + 1. The file asks for
        // 10000.
        settings.setValue(QStringLiteral("first_serial"), QStringLiteral("274877906000"));
        settings.setValue(QStringLiteral("number"), 10000);
    }
    ListWindow s;
    // The window restores the list while it is being created, so the message is there without a
    // click.
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().at(0).title, QStringLiteral("系统提示"));
    QCOMPARE(MessageBox::shown().at(0).text,
             QStringLiteral("SGTIN-96 序列表未生成：从序列号 274877906000 起的 10000 个号码超出 SGTIN-96 的 38 位"
                            "序列号字段：最多 944 个（最大序列号 274877906943）"));
    // The list stays empty. Falling back to a counted list would offer EPCs nobody asked for, and
    // without a valid identity there is no list for the journal to name.
    QCOMPARE(s.model()->rowCount(), 0);
    QVERIFY(!s.window.epcGroups()->identity().isValid());
}

void TestInitTableDialog::counterAfterGs1()
{
    // Back to counting: the list counts in hex again and the GS1 input stays for next time.
    ListWindow s;
    // The remaining fields keep their defaults: SGTIN-96, a 7-digit prefix, filter 0 and 100
    // numbers.
    Gs1Input in;
    in.gtin = QStringLiteral("80614141123458");
    in.serial = QStringLiteral("6789");
    whenDialogOpens([&](InitTableDialog *dialog) {
        fill(dialog, in);
        child<QPushButton>(dialog, "pushButtonOK")->click();
    });
    child<QPushButton>(&s.window, "pushButtonInitData")->click();
    // The serial stands at the end of the EPC: 6789 is 1A85 in hex. Filter 0 makes the second byte
    // 14.
    QCOMPARE(s.epc(0), QStringLiteral("3014257BF7194E4000001A85"));

    QString counterField;
    whenDialogOpens([&](InitTableDialog *dialog) {
        counterField = child<QLineEdit>(dialog, "lineEdit")->text();
        // Only the scheme is changed, so the first EPC and the scale are those the dialog opened
        // with.
        child<QComboBox>(dialog, "comboBoxScheme")->setCurrentIndex(0);
        child<QPushButton>(dialog, "pushButtonOK")->click();
    });
    child<QPushButton>(&s.window, "pushButtonInitData")->click();
    // The counting field starts from the GS1 list's first EPC.
    QCOMPARE(counterField, QStringLiteral("3014257BF7194E4000001A85"));
    // The counter adds one to the whole hex number, 1A85 to 1A86. The first EPC is the same as
    // before, so it is the Hex at the end of the key that sets this list apart from the SGTIN-96
    // one.
    QCOMPARE(s.epc(1), QStringLiteral("3014257BF7194E4000001A86"));
    QCOMPARE(s.window.epcGroups()->identity().key(), QStringLiteral("generated:3014257BF7194E4000001A85:Hex"));
    QCOMPARE(storedKey("scheme"), QStringLiteral("Counter"));
    // Accepting a counted list must not erase the GS1 fields in the file, although they play no
    // part in it.
    QCOMPARE(storedKey("gtin"), in.gtin);
    QCOMPARE(storedKey("first_serial"), in.serial);
    QVERIFY(MessageBox::shown().isEmpty());
}

void TestInitTableDialog::gs1FieldsLineUp_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("scheme");
    QTest::addColumn<QString>("field"); // the page's first field
    QTest::newRow("SGTIN, Chinese") << "zh_CN" << 1 << "lineEditGtin";
    QTest::newRow("GRAI, Chinese") << "zh_CN" << 2 << "lineEditCompanyPrefix";
    QTest::newRow("SGTIN, English") << "en_US" << 1 << "lineEditGtin";
    QTest::newRow("GRAI, English") << "en_US" << 2 << "lineEditCompanyPrefix";
}

// The first serial's field lines up with the fields of the GS1 page above it, in either language.
void TestInitTableDialog::gs1FieldsLineUp()
{
    QFETCH(QString, locale);
    QFETCH(int, scheme);
    QFETCH(QString, field);
    // Installed before the dialog is built, so that its texts are made in this language.
    installStationTranslation(QLocale(locale));
    // A failed QVERIFY or QCOMPARE returns from the function at once. The guard puts Chinese back
    // on that way too; otherwise the tests after this one would compare Chinese texts with English
    // ones.
    const auto chinese = qScopeGuard([] { installStationTranslation(QLocale(QLocale::Chinese, QLocale::China)); });
    InitTableDialog dialog{InitDataValues{}};
    child<QComboBox>(&dialog, "comboBoxScheme")->setCurrentIndex(scheme);
    dialog.show();
    // The layout gives the fields their final places only when the dialog is shown; measured
    // earlier, the positions would mean nothing.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QWidget *above = child<QLineEdit>(&dialog, qPrintable(field));
    const QWidget *serial = child<QLineEdit>(&dialog, "lineEditFirstSerial");
    // The upper field sits in a page of the stacked widget and the serial's field outside it, so
    // their own positions have different origins. Both are mapped into the dialog before they are
    // compared.
    const QRect a(above->mapTo(&dialog, QPoint(0, 0)), above->size());
    const QRect b(serial->mapTo(&dialog, QPoint(0, 0)), serial->size());
    QCOMPARE(b.left(), a.left());
    QCOMPARE(b.right(), a.right());
    // And no label is cut.
    for (const QLabel *label : dialog.findChildren<QLabel *>()) {
        // Labels on the pages not shown are skipped. A visible one must be at least as wide as its
        // size hint, the width its text asks for, which differs between the languages.
        if (label->isVisible())
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
    }
}

// A GS1 refusal in the English window is English, with the same figures.
void TestInitTableDialog::gs1RefusalInEnglish()
{
    installStationTranslation(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto chinese = qScopeGuard([] { installStationTranslation(QLocale(QLocale::Chinese, QLocale::China)); });
    // Goes to checkGs1List directly, without a dialog, and so gets the bare error text, without
    // the scheme's name that the dialog puts in front.
    InitDataValues values;
    values.scheme = ListScheme::Sgtin96;
    values.gtin = QStringLiteral("80614141123459");
    values.prefixDigits = 7;
    values.firstSerial = 1;
    values.number = 10;
    gs1::Epc first{};
    QCOMPARE(QString::fromStdString(checkGs1List(values, first).error),
             QStringLiteral("the check digit of GTIN 80614141123459 is 9, it should be 8"));
    values.gtin = QStringLiteral("80614141123458");
    // With the GTIN correct again, only the range is left to refuse: ten numbers from the very
    // last serial, where one fits.
    values.firstSerial = gs1::MaxSerial;
    QCOMPARE(QString::fromStdString(checkGs1List(values, first).error),
             QStringLiteral("a list of 10 from serial 274877906943 runs past the 38-bit serial field of SGTIN-96: at "
                            "most 1 fit (largest serial 274877906943)"));
}

// The dialogs and windows need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestInitTableDialog)
#include "tst_inittabledialog.moc"
