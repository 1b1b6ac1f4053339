// The English translation: installed for an English locale only, complete against the sources, and with it no
// Chinese character left in the window, the dialogs, the boxes or the texts of the reader and the write cycle.
// Without it every text is the Chinese one of the sources.
#include "common/messagebox.h"
#include "epclist/inittabledialog.h"
#include "mainwindow/mainwindow.h"
#include "station/initdata.h"
#include "station/readerexception.h"
#include "station/readerhealth.h"
#include "station/sendreader.h"
#include "station/translation.h"
#include "tagoperation/tagoperation.h"
#include "windowhelpers.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

using namespace station;

namespace {

// Takes a whole code point, not a UTF-16 unit. "开" (U+5F00) falls in the first range and "："
// (U+FF1A) in the full-width one, while "…" (U+2026) is in none, so an ellipsis may stay in an
// English text.
bool isCjk(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x9FFF)       // radicals, CJK punctuation, kana, ideographs
           || (c >= 0xF900 && c <= 0xFAFF)    // compatibility ideographs
           || (c >= 0xFE30 && c <= 0xFE4F)    // compatibility forms
           || (c >= 0xFF00 && c <= 0xFFEF)    // full-width forms: "：", "（", "！"
           || (c >= 0x20000 && c <= 0x3FFFF); // ideographs beyond the BMP
}

bool hasCjk(const QString &text)
{
    // toUcs4() joins surrogate pairs. Taken as single UTF-16 units, an ideograph beyond the BMP
    // would be two surrogates, which lie in none of the ranges. An empty text gives false.
    const QList<uint> chars = text.toUcs4();
    for (uint c : chars) {
        if (isCjk(char32_t(c)))
            return true;
    }
    return false;
}

QString describe(const QObject *o)
{
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(o->metaObject()->className()), o->objectName());
}

void addActionTexts(const QAction *a, QStringList &out)
{
    // Qt derives the icon text and the tool tip from the text when they are not set, so one
    // untranslated action can be reported several times.
    out << a->text() << a->iconText() << a->toolTip() << a->statusTip() << a->whatsThis();
}

// Every text a widget shows or can show: its own, its items', its headers' and its actions'.
QStringList textsOf(QWidget *w)
{
    // The properties every QWidget has; the casts below add those of the particular classes. A
    // widget can match several casts, as a QSpinBox matches both spin box branches.
    QStringList out{w->windowTitle(), w->toolTip(), w->statusTip(), w->whatsThis(), w->accessibleName(),
                    w->accessibleDescription()};
    if (auto *label = qobject_cast<QLabel *>(w))
        out << label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        out << button->text();
    if (auto *group = qobject_cast<QGroupBox *>(w))
        out << group->title();
    if (auto *combo = qobject_cast<QComboBox *>(w)) {
        // All items are taken, not just the current one, since the others show as soon as the list
        // is opened.
        for (int i = 0; i < combo->count(); ++i)
            out << combo->itemText(i);
    }
    // text() is what the box shows now, prefix and suffix included. The special value text appears
    // only at the minimum, so it is asked for separately.
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(w))
        out << spin->text() << spin->specialValueText();
    if (auto *spin = qobject_cast<QSpinBox *>(w))
        out << spin->prefix() << spin->suffix();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        out << edit->text() << edit->placeholderText();
    if (auto *edit = qobject_cast<QTextEdit *>(w))
        out << edit->toPlainText() << edit->placeholderText();
    if (auto *menu = qobject_cast<QMenu *>(w))
        out << menu->title();
    // A view may have no model yet. Only the horizontal headers and their tool tips are read, not
    // the cells.
    if (auto *view = qobject_cast<QAbstractItemView *>(w); view && view->model()) {
        const QAbstractItemModel *model = view->model();
        for (int c = 0; c < model->columnCount(); ++c)
            out << model->headerData(c, Qt::Horizontal).toString()
                << model->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString();
    }
    // The actions added to this widget, with the titles of the submenus they open.
    const QList<QAction *> actions = w->actions();
    for (const QAction *a : actions) {
        addActionTexts(a, out);
        if (a->menu())
            out << a->menu()->title();
    }
    return out;
}

// "Class "name": text" for every text of `top` and the widgets under it, shown or not, that holds a Chinese
// character.
QStringList chineseTexts(QWidget *top)
{
    // findChildren() goes through all levels and does not ask whether a widget is visible, so
    // hidden pages are covered. It leaves out `top` itself, which is why that is put in front.
    QList<QWidget *> widgets = top->findChildren<QWidget *>();
    widgets.prepend(top);
    QStringList found;
    for (QWidget *w : std::as_const(widgets)) {
        const QStringList texts = textsOf(w);
        for (const QString &text : texts) {
            if (hasCjk(text))
                found << describe(w) + QStringLiteral(": ") + text;
        }
    }
    // Actions made in code and not added to a widget, such as the menu's own.
    const QList<QAction *> actions = top->findChildren<QAction *>();
    // An action that is also added to a widget is reported twice. That does no harm, as the
    // callers only ask whether the list is empty and print it if not.
    for (const QAction *a : actions) {
        QStringList texts;
        addActionTexts(a, texts);
        for (const QString &text : std::as_const(texts)) {
            if (hasCjk(text))
                found << describe(a) + QStringLiteral(": ") + text;
        }
    }
    return found;
}

// Looks at all boxes recorded since the last MessageBox::clearShown(), so a test can call it once
// after several clicks.
QStringList chineseInBoxes()
{
    QStringList found;
    const QList<MessageBox::Shown> boxes = MessageBox::shown();
    for (const MessageBox::Shown &box : boxes) {
        if (hasCjk(box.title) || hasCjk(box.text))
            found << box.title + QStringLiteral(": ") + box.text;
    }
    return found;
}

QString joined(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n'));
}

// QVERIFY needs a function returning void. If the English translation is not installed, the
// failure is recorded against the test that called this.
void useEnglish()
{
    QVERIFY(installStationTranslation(QLocale(QLocale::English, QLocale::UnitedStates)));
}

// One message of a .ts file.
struct TsMessage
{
    QString context;
    QString source;
    QString translation;
    QString type; // "unfinished", "vanished", "obsolete", or empty for a finished one
};

// Reads the file as a stream and relies on its order: the context's name comes before its
// messages, and a message's source before its translation. A message is added to `out` when its
// translation element is met, so one without that element is not listed. On failure `error` is set
// and `out` may already hold the messages read so far.
bool readTs(const QString &path, QList<TsMessage> &out, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    QXmlStreamReader xml(&file);
    QString context;
    TsMessage message;
    // atEnd() is also true after an XML error, so a broken file ends the loop like a complete one.
    // The hasError() check below tells them apart.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        if (name == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (name == QLatin1String("message")) {
            // Starts from empty fields, so nothing of the message before is carried over; the
            // context stays until the next name element.
            message = TsMessage{context, {}, {}, {}};
        } else if (name == QLatin1String("source")) {
            message.source = xml.readElementText();
        } else if (name == QLatin1String("translation")) {
            // The attributes belong to the start element the reader is on. readElementText() moves
            // past it, so the type has to be taken first.
            message.type = xml.attributes().value(QLatin1String("type")).toString();
            // Plural forms are child elements of the translation. Without this option the reader
            // would report them as an error.
            message.translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            out << message;
        }
    }
    if (xml.hasError()) {
        error = xml.errorString();
        return false;
    }
    return true;
}

// Gives the markers sorted, so a translation may reorder them: "%1 of %2" and "%2 of %1" give the
// same list. Repeats are kept, so "%1 %1" differs from "%1". "%L1" is recognised as well and is
// not equal to "%1".
QStringList placeholders(const QString &text)
{
    static const QRegularExpression marker(QStringLiteral("%L?\\d+"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    found.sort();
    return found;
}

} // namespace

// The tests share two things that belong to the whole process: the installed translation and the
// list of boxes shown. Each test sets the language before it builds a window, and cleanup() puts
// both back, so the order of the tests does not matter.
class TestTranslation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this after each test and each data row, failed ones included.
    void cleanup();

    void loaderFollowsLocale_data();
    void loaderFollowsLocale();
    void englishWindowHasNoChinese();
    void englishDialogsHaveNoChinese();
    void englishReaderAndCycleTexts();
    void chineseTextsUnchanged_data();
    void chineseTextsUnchanged();
    void readerAlarmIsASentence_data();
    void readerAlarmIsASentence();
    void qtTextsFollowTheLanguage_data();
    void qtTextsFollowTheLanguage();
    void translationFileComplete();
    void translationFileMatchesSources();

private:
    // The process works in this directory from initTestCase() on, so it has to last as long as the
    // test object.
    QTemporaryDir workDir;
};

void TestTranslation::initTestCase()
{
    QVERIFY(workDir.isValid());
    // config.ini, the journal and the custom list folder are looked up in the working directory.
    QVERIFY(QDir::setCurrent(workDir.path()));
    // Boxes are answered without a user, so a click that raises one returns and
    // MessageBox::shown() can be read straight after it.
    MessageBox::setAutoAnswer(true);
}

void TestTranslation::cleanup()
{
    // Installing a Chinese locale takes the English translation out again, so a test that fails
    // half way does not leave English to the next one.
    installStationTranslation(QLocale(QLocale::Chinese, QLocale::China));
    MessageBox::clearShown();
}

// English goes to English locales only; German, like the Chinese ones, gets the texts of the
// sources. So does "C", unlike tagwriter, which speaks English there.
void TestTranslation::loaderFollowsLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("english");
    QTest::newRow("en_US") << "en_US" << true;
    QTest::newRow("en_GB") << "en_GB" << true;
    QTest::newRow("zh_CN") << "zh_CN" << false;
    QTest::newRow("zh_TW") << "zh_TW" << false;
    QTest::newRow("de_DE") << "de_DE" << false;
    QTest::newRow("C") << "C" << false;
}

void TestTranslation::loaderFollowsLocale()
{
    QFETCH(QString, locale);
    QFETCH(bool, english);
    const QString source = QStringLiteral("开始写标签");
    // From either state: English first, then Chinese, then the locale of the row.
    for (const char *before : {"en_US", "zh_CN"}) {
        installStationTranslation(QLocale(QLatin1String(before)));
        // The return value says whether English is now in use. It must not depend on what was
        // installed before, hence the two starting states.
        QCOMPARE(installStationTranslation(QLocale(locale)), english);
        // translate() looks a text up by context and source text and returns the source text when
        // nothing is found. The Chinese result therefore needs no translation of its own.
        QCOMPARE(QCoreApplication::translate("MainWindow", "开始写标签"),
                 english ? QStringLiteral("Start writing") : source);
        QCOMPARE(QCoreApplication::translate("WriteEngine", "请放置标签"),
                 english ? QStringLiteral("Place a tag") : QStringLiteral("请放置标签"));
    }
}

void TestTranslation::englishWindowHasNoChinese()
{
    // Installed before the window is built, so the texts set while building it are already the
    // English ones.
    useEnglish();
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The scan below would also pass for texts that are empty, so a few are compared in full
    // first.
    QCOMPARE(child<QPushButton>(&window, "pushButtonWrite")->text(), QStringLiteral("Start writing"));
    QCOMPARE(child<QLabel>(&window, "labelShow")->text(), QStringLiteral("Welcome to the tag batch writer!"));
    QCOMPARE(window.findChild<QTableView *>()->model()->headerData(1, Qt::Horizontal).toString(),
             QStringLiteral("Tag EPC"));
    const QStringList found = chineseTexts(&window);
    QVERIFY2(found.isEmpty(), qPrintable(joined(found)));
    QVERIFY2(chineseInBoxes().isEmpty(), qPrintable(joined(chineseInBoxes())));
}

void TestTranslation::englishDialogsHaveNoChinese()
{
    useEnglish();
    {
        InitTableDialog dialog(loadInitData());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Make tag list"));
        // Every page of the scheme box, and the boxes of a refused input.
        auto *scheme = child<QComboBox>(&dialog, "comboBoxScheme");
        // Changing the scheme can bring up other fields and texts, so the scan is repeated for
        // each entry.
        for (int i = 0; i < scheme->count(); ++i) {
            scheme->setCurrentIndex(i);
            const QStringList found = chineseTexts(&dialog);
            QVERIFY2(found.isEmpty(), qPrintable(joined(found)));
        }
        scheme->setCurrentIndex(0);
        // Three inputs, each refused with a box: four digits, then 24 characters ending in a G,
        // then a serial that is no number. That makes the 3 counted below.
        child<QLineEdit>(&dialog, "lineEdit")->setText(QStringLiteral("3012"));
        child<QPushButton>(&dialog, "pushButtonOK")->click();
        child<QLineEdit>(&dialog, "lineEdit")->setText(QStringLiteral("3012D89B7009DFC00000271G"));
        child<QPushButton>(&dialog, "pushButtonOK")->click();
        scheme->setCurrentIndex(1);
        child<QLineEdit>(&dialog, "lineEditFirstSerial")->setText(QStringLiteral("x"));
        child<QPushButton>(&dialog, "pushButtonOK")->click();
        QCOMPARE(MessageBox::shown().size(), 3);
        QCOMPARE(MessageBox::shown().first().text, QStringLiteral("The EPC must be 96 bits (24 hex digits)."));
        QVERIFY2(chineseInBoxes().isEmpty(), qPrintable(joined(chineseInBoxes())));
    }

    // The tag operation dialog over a real SendReader and the simulated reader, so its log holds the reader's
    // own texts.
    MessageBox::clearShown();
    StationFixture station;
    QVERIFY(station.isValid());
    // Declared after the station and so destroyed before it: the reader goes while its simulated
    // device still exists.
    SendReader reader;
    reader.open(QStringLiteral("COM1"));
    {
        TagOperation dialog(&reader);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        child<QSpinBox>(&dialog, "spinBoxLength")->setValue(2);
        child<QPushButton>(&dialog, "pushButtonRead")->click();
        // A refused input, a write, a confirmed lock.
        child<QLineEdit>(&dialog, "lineEdit")->setText(QStringLiteral("12"));
        child<QPushButton>(&dialog, "pushButtonWrite")->click();
        child<QComboBox>(&dialog, "comboBox")->setCurrentIndex(3);
        // Eight hex digits are two 16-bit words, the length set above. The "12" before it is half
        // a word and is refused with a box.
        child<QLineEdit>(&dialog, "lineEdit")->setText(QStringLiteral("12345678"));
        child<QPushButton>(&dialog, "pushButtonWrite")->click();
        // With this ticked, the lock asks first. That box is the second of the two counted below,
        // and the automatic answer lets the lock go on.
        child<QCheckBox>(&dialog, "checkBoxAsk")->setChecked(true);
        child<QComboBox>(&dialog, "comboBoxLockArea")->setCurrentIndex(3);
        child<QComboBox>(&dialog, "comboBoxLockType")->setCurrentIndex(2);
        child<QPushButton>(&dialog, "pushButtonLock")->click();
        // No tag in the field: the read fails with the reader's text.
        station.simulator().withDevice([](readersim::Device &d) { d.clearField(); });
        child<QPushButton>(&dialog, "pushButtonRead")->click();

        const QString log = child<QTextEdit>(&dialog, "textEdit")->toPlainText();
        // These three texts show that the write, the lock and the failed read really reached the
        // log. Without them the scan for Chinese could pass over an empty one.
        QVERIFY2(log.contains(QStringLiteral("Written")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("Lock: done")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("Read tag: failed")), qPrintable(log));
        const QStringList found = chineseTexts(&dialog);
        QVERIFY2(found.isEmpty(), qPrintable(joined(found)));
        // The refused "12" and the lock confirmation. The failed read is reported in the log and
        // raises no box.
        QCOMPARE(MessageBox::shown().size(), 2);
        // The lock confirmation names the area and the level.
        QCOMPARE(MessageBox::shown().last().text, QStringLiteral("Apply \"Lock\" to the USER bank?"));
        QVERIFY2(chineseInBoxes().isEmpty(), qPrintable(joined(chineseInBoxes())));
    }
    // Closed only after the block above has destroyed the dialog, which holds a pointer to this
    // reader.
    reader.close();
}

void TestTranslation::englishReaderAndCycleTexts()
{
    useEnglish();
    StationFixture station;
    QVERIFY(station.isValid());
    // COM2 leads to a path that does not exist, so connecting through it fails; the other
    // connection below uses the fixture's default port.
    station.setConfig(QStringLiteral("Ports/COM2"), station.workDir() + QStringLiteral("/no-such-device"));
    // The verified cycle tells the operator what it waits for.
    station.setConfig(QStringLiteral("Write/verify"), 1);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A connect failure names the step and the cause.
    QVERIFY(!connectStation(&window, QStringLiteral("COM2")));
    QCOMPARE(MessageBox::shown().size(), 1);
    QVERIFY2(MessageBox::shown().first().text.startsWith(QStringLiteral("Connect reader: failed\n")),
             qPrintable(MessageBox::shown().first().text));
    QVERIFY2(MessageBox::shown().first().text.contains(QStringLiteral("no such device")),
             qPrintable(MessageBox::shown().first().text));
    QVERIFY2(chineseInBoxes().isEmpty(), qPrintable(joined(chineseInBoxes())));
    // The box of the intended failure has been checked; from here on the list holds only what the
    // working connection brings up.
    MessageBox::clearShown();

    QVERIFY(connectStation(&window));
    // With the field empty the write cycle stays at waiting for a tag, so the label keeps that
    // text long enough to be seen.
    station.simulator().withDevice([](readersim::Device &d) { d.clearField(); });
    auto *show = child<QLabel>(&window, "labelShow");
    child<QPushButton>(&window, "pushButtonWrite")->click();
    QCOMPARE(child<QPushButton>(&window, "pushButtonWrite")->text(), QStringLiteral("Stop writing"));
    // The label changes while the event loop runs, so it is polled for up to 10 s instead of being
    // compared once.
    QTRY_COMPARE_WITH_TIMEOUT(show->text(), QStringLiteral("Place a tag"), 10000);
    QStringList found = chineseTexts(&window);
    QVERIFY2(found.isEmpty(), qPrintable(joined(found)));
    // The same button stops the cycle. It must show its first text again before reading is
    // started.
    child<QPushButton>(&window, "pushButtonWrite")->click();
    QCOMPARE(child<QPushButton>(&window, "pushButtonWrite")->text(), QStringLiteral("Start writing"));

    // Reading an empty field: each failed read is told from a tag by the failure mark, which the translation
    // keeps in every failure text; after 2 s of them the display says it reads.
    child<QPushButton>(&window, "pushButtonRead")->click();
    QCOMPARE(child<QPushButton>(&window, "pushButtonRead")->text(), QStringLiteral("Stop reading"));
    QTRY_COMPARE_WITH_TIMEOUT(show->text(), QStringLiteral("Reading tags..."), 10000);
    found = chineseTexts(&window);
    QVERIFY2(found.isEmpty(), qPrintable(joined(found)));
    child<QPushButton>(&window, "pushButtonRead")->click();
    QVERIFY(disconnectStation(&window));
    QVERIFY2(chineseInBoxes().isEmpty(), qPrintable(joined(chineseInBoxes())));
}

void TestTranslation::chineseTextsUnchanged_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("text");
    // Each entry names a widget class, an object in it, a property and its Chinese text. A plain
    // array keeps the table readable; the loop below turns it into data rows named after the
    // object.
    const struct
    {
        const char *context, *object, *property, *text;
    } rows[] = {
        {"MainWindow", "pushButtonConnect", "text", "连接"},
        {"MainWindow", "pushButtonWrite", "text", "开始写标签"},
        {"MainWindow", "labelShow", "text", "欢迎使用标签批写软件！"},
        {"MainWindow", "groupBox", "title", "连接设备操作"},
        {"MainWindow", "menu", "title", "附加功能"},
        {"MainWindow", "actionTagOperation", "text", "单标签操作"},
        {"MainWindow", "spinBoxOrder", "suffix", " 组"},
        {"InitTableDialog", "InitTableDialog", "windowTitle", "初始化标签列表"},
        {"InitTableDialog", "pushButtonOK", "text", "确定"},
        {"TagOperation", "TagOperation", "windowTitle", "标签操作"},
        {"TagOperation", "checkBoxAsk", "text", "锁前是否确认"},
    };
    for (const auto &row : rows)
        QTest::newRow(row.object) << row.context << row.object << row.property << row.text;
}

void TestTranslation::chineseTextsUnchanged()
{
    QFETCH(QString, context);
    QFETCH(QString, object);
    QFETCH(QString, property);
    QFETCH(QString, text);
    // After the English translation was in use and is gone again.
    useEnglish();
    // False means that English is no longer in use. The widgets are built after this, so they show
    // what a user gets after switching back.
    QVERIFY(!installStationTranslation(QLocale(QLocale::Chinese, QLocale::China)));

    std::unique_ptr<QWidget> top;
    if (context == QLatin1String("MainWindow"))
        top = std::make_unique<MainWindow>();
    else if (context == QLatin1String("InitTableDialog"))
        top = std::make_unique<InitTableDialog>(loadInitData());
    else
        top = std::make_unique<TagOperation>(nullptr);
    // findChild() searches below `top` only, so the row that asks for the dialog itself has to be
    // matched by its own name.
    QObject *found = top->objectName() == object ? top.get() : top->findChild<QObject *>(object);
    QVERIFY(found);
    // Reading the property by name lets one comparison serve labels, titles, suffixes and window
    // titles. An unknown property would give an empty string and fail.
    QCOMPARE(found->property(qPrintable(property)).toString(), text);

    // The texts made in code, of the reader and of the write cycle.
    const QString step = QCoreApplication::translate("SendReader", "写标签EPC");
    QCOMPARE(QCoreApplication::translate("SendReader", "%1:失败！").arg(step), QStringLiteral("写标签EPC:失败！"));
    QCOMPARE(QCoreApplication::translate("WriteEngine", "请放置标签"), QStringLiteral("请放置标签"));
}

void TestTranslation::readerAlarmIsASentence_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("alarm");
    QTest::newRow("zh_CN") << "zh_CN" << "盘点标签:失败！ 读写器无响应";
    // The English failure text ends without a full stop ("Find tags: failed"), so the alarm has to
    // add one. The Chinese text ends in "！" and gets only a space.
    QTest::newRow("en_US") << "en_US" << "Find tags: failed. The reader is not answering.";
}

// The alarm of a reader that does not answer: the failed step, then what it means, as one sentence.
void TestTranslation::readerAlarmIsASentence()
{
    QFETCH(QString, locale);
    QFETCH(QString, alarm);
    installStationTranslation(QLocale(locale));
    QString shown;
    // The callback keeps the text of the latest call, so `shown` stays empty if no alarm is
    // raised.
    ReaderHealth health(nullptr, nullptr, [&shown](bool, const QString &text, const QString &) { shown = text; });
    ReaderException e;
    // Built as a failed step reports itself: the step, the failure mark, then a detail on a second
    // line. The expected alarm has no detail, so only the first line may be used.
    e.message = QCoreApplication::translate("SendReader", "%1:失败！")
                    .arg(QCoreApplication::translate("SendReader", "盘点标签"))
                + QStringLiteral("\nthe detail");
    e.noAnswer = true;
    // Exactly as many failures in a row as the alarm needs. An alarm that came one failure later
    // would leave `shown` empty.
    for (int i = 0; i < ReaderHealth::failuresToAlarm; ++i)
        health.failed(e);
    QCOMPARE(shown, alarm);
}

void TestTranslation::qtTextsFollowTheLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("boxButtons"); // OK, Cancel
    QTest::addColumn<QStringList>("dialogButtons"); // the save dialog's Save, Cancel
    QTest::newRow("zh_CN") << "zh_CN" << QStringList{"确定", "取消"} << QStringList{"保存(&S)", "取消"};
    QTest::newRow("en_US") << "en_US" << QStringList{"OK", "Cancel"} << QStringList{"&Save", "Cancel"};
}

// Qt's own texts, of a box and of the save dialog, in the window's language.
void TestTranslation::qtTextsFollowTheLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, boxButtons);
    QFETCH(QStringList, dialogButtons);
    // The other language goes in first, so the row checks a real switch and not the state
    // cleanup() left.
    installStationTranslation(QLocale(QLatin1String(locale == QLatin1String("zh_CN") ? "en_US" : "zh_CN")));
    installStationTranslation(QLocale(locale));

    // The box is built but not shown; its button texts can be read without it.
    const auto box = MessageBox::build(nullptr, QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"),
                                       QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE((QStringList{box->button(QMessageBox::Ok)->text(), box->button(QMessageBox::Cancel)->text()}),
             boxButtons);

    QFileDialog dialog(nullptr, QStringLiteral("t"), workDir.path());
    // A native dialog has no Qt widgets inside, and the button box and labels could not be found.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QCOMPARE((QStringList{buttons->button(QDialogButtonBox::Save)->text(),
                          buttons->button(QDialogButtonBox::Cancel)->text()}),
             dialogButtons);
    // The dialog's own labels too: none left in English in the Chinese window.
    if (locale == QLatin1String("zh_CN")) {
        // Labels without text are skipped. The check that some are left keeps the loop after it
        // from passing with nothing to look at.
        const auto labels = dialog.findChildren<QLabel *>();
        QStringList texts;
        for (const QLabel *label : labels) {
            if (!label->text().isEmpty())
                texts << label->text();
        }
        QVERIFY(!texts.isEmpty());
        for (const QString &text : texts)
            QVERIFY2(hasCjk(text), qPrintable(text));
    }
}

// Checks the committed file by itself, without running a tool. Faults are collected over all
// messages, so one run lists everything there is to translate.
void TestTranslation::translationFileComplete()
{
    QList<TsMessage> messages;
    QString error;
    QVERIFY2(readTs(QStringLiteral(BATCHWRITER_TS), messages, error), qPrintable(error));
    QVERIFY(!messages.isEmpty());

    QHash<QString, QString> english; // "context\nsource" -> translation
    // Context and source together are the key, because the same source text may stand in several
    // contexts.
    for (const TsMessage &m : std::as_const(messages))
        english.insert(m.context + QLatin1Char('\n') + m.source, m.translation);
    // The reader's and the write cycle's failure reports are told from a tag's EPC by this mark: each of them that
    // has it in Chinese has it in English.
    const QString failedMark = english.value(QStringLiteral("MainWindow\n失败！"));
    // An absent entry gives an empty string, and every text contains the empty string. Without
    // this check the failure mark test below would pass for any translation.
    QVERIFY(!failedMark.isEmpty());

    QStringList faults;
    for (const TsMessage &m : std::as_const(messages)) {
        const QString where = m.context + QStringLiteral(": ") + m.source + QStringLiteral(" -> ") + m.translation;
        if (!m.type.isEmpty())
            faults << QStringLiteral("%1 (%2)").arg(where, m.type);
        else if (m.translation.isEmpty())
            faults << where + QStringLiteral(" (empty)");
        // Not an "else": a message can have Chinese left in it, wrong placeholders and a missing
        // mark at once, and each is listed.
        if (hasCjk(m.translation))
            faults << where + QStringLiteral(" (Chinese left)");
        if (placeholders(m.source) != placeholders(m.translation))
            faults << where + QStringLiteral(" (placeholders differ)");
        const bool report = m.context == QLatin1String("SendReader") || m.context == QLatin1String("WriteEngine");
        if (report && m.source.contains(QStringLiteral("失败！")) && !m.translation.contains(failedMark))
            faults << where + QStringLiteral(" (no failure mark \"%1\")").arg(failedMark);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(joined(faults)));
}

void TestTranslation::translationFileMatchesSources()
{
    // lupdate run over the sources into a copy of the file: a text added to the sources comes out unfinished,
    // one taken out of them comes out vanished.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // lupdate rewrites the file it is given, so it works on a copy and the source tree stays as it
    // is.
    const QString copy = dir.filePath(QStringLiteral("batchwriter_en.ts"));
    QVERIFY(QFile::copy(QStringLiteral(BATCHWRITER_TS), copy));
    // QFile::copy() takes over the permissions of the original. If that is read-only, lupdate
    // could not write to the copy.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    QProcess lupdate;
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    // The station's texts: the window's, the engine's and those of the libraries it shows.
    QStringList arguments = QStringLiteral(TRANSLATED_SOURCE_DIRS).split(QLatin1Char(','));
    arguments << QStringLiteral("-locations") << QStringLiteral("none") << QStringLiteral("-ts") << copy;
    lupdate.start(QStringLiteral(LUPDATE_EXE), arguments);
    QVERIFY(lupdate.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(lupdate.readAll());
    // The exit code counts only after a normal exit. The output of lupdate is shown on failure, as
    // it says what went wrong.
    QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0, qPrintable(output));

    QList<TsMessage> committed, updated;
    QString error;
    QVERIFY2(readTs(QStringLiteral(BATCHWRITER_TS), committed, error), qPrintable(error));
    QVERIFY2(readTs(copy, updated, error), qPrintable(error));
    QStringList faults;
    // Every type is a fault here, since the committed file may hold finished messages only; the
    // message tells how to bring it up to date.
    for (const TsMessage &m : std::as_const(updated)) {
        if (!m.type.isEmpty())
            faults << QStringLiteral("%1: %2 (%3)").arg(m.context, m.source, m.type);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("update the translation (cmake --build BUILD --target "
                                                         "update_translations), then translate:\n")
                                          + joined(faults)));
    // Catches entries that lupdate added or dropped without leaving a type behind.
    QCOMPARE(updated.size(), committed.size());
}

// Widgets need a QApplication, which QTEST_GUILESS_MAIN would not make.
QTEST_MAIN(TestTranslation)
#include "tst_translation.moc"
