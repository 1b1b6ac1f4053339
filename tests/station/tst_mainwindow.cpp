// The main window as it comes up: texts, pictures, the slots bound by name, and the menu dialog.
#include "common/messagebox.h"
#include "journal/journal.h"
#include "journal/journalsettings.h"
#include "mainwindow/mainwindow.h"
#include "qtsupport.h"
#include "station/epclistmodel.h"
#include "station/sendreader.h"
#include "station/translation.h"
#include "tagoperation/tagoperation.h"
#include "ui_mainwindow.h"
#include "windowhelpers.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void userSlotsBoundByName();
    void startState();
    void onlyTheRunControlsAreDisabled();
    void texts_data();
    void texts();
    void statusDisplayLook();
    void pictures_data();
    void pictures();
    void formShowsThePictures();
    void leftColumnKeepsItsWidth();
    void wholeEpcVisible_data();
    void wholeEpcVisible();
    void statusBarAddsOnlyItsHeight();
    void longTextsWrapWithinTheDisplay_data();
    void longTextsWrapWithinTheDisplay();
    void totalsReadableFromTwoMetres();
    void tagOperationDialogIsModal();
    void nothingWrittenToConfigAtExit();
    void listNameInTheTitle_data();
    void listNameInTheTitle();

private:
    template<typename T = QObject>
    T *child(const char *name) const
    {
        T *found = window->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no child named %s", name);
        return found;
    }

    // A click as the window system delivers it, so modality applies (a click sent
    // to the widget itself would bypass it).
    void clickThroughWindowSystem(const char *button)
    {
        QWidget *b = child<QWidget>(button);
        const QPoint pos = b->mapTo(window.get(), b->rect().center());
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, pos);
    }

    QTemporaryDir workDir;
    std::unique_ptr<MainWindow> window;
};

void TestMainWindow::initTestCase()
{
    QVERIFY(workDir.isValid());
    // config.ini and the custom sequence folder are looked up in the working directory.
    QVERIFY(QDir::setCurrent(workDir.path()));
    MessageBox::setAutoAnswer(true);
}

void TestMainWindow::init()
{
    MessageBox::clearShown();
    window = std::make_unique<MainWindow>();
}

void TestMainWindow::cleanup()
{
    window.reset();
    QFile::remove(QStringLiteral("config.ini"));
    QCOMPARE(MessageBox::shown().size(), 0);
}

void TestMainWindow::userSlotsBoundByName()
{
    // connectSlotsByName warns about every on_<name>_<signal> slot it cannot bind.
    window.reset();
    QTest::failOnWarning(QRegularExpression(QStringLiteral("connectSlotsByName")));
    window = std::make_unique<MainWindow>();

    // And the binding works: a real click on the connect button reaches its slot
    // (nothing listens on COM1 here, so it ends in the error box).
    QFile::remove(QStringLiteral("config.ini"));
    QSettings ini(QStringLiteral("config.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Ports/COM1"), workDir.filePath(QStringLiteral("no-such-device")));
    ini.sync();
    window->show();
    QTest::mouseClick(child<QPushButton>("pushButtonConnect"), Qt::LeftButton);
    QVERIFY(station::waitConnectionSettled(window.get()));
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().title, QStringLiteral("错误"));
    MessageBox::clearShown();
}

void TestMainWindow::startState()
{
    // The designed 815 x 484, taller only by what the display's second line and the totals add
    // (statusBarAddsOnlyItsHeight measures it).
    QCOMPARE(window->width(), 815);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->width(), 815);
    QVERIFY(window->height() >= 484);
    QCOMPARE(window->windowTitle(), QStringLiteral("Tagmill"));
    QVERIFY(!window->windowIcon().isNull());

    auto *combo = child<QComboBox>("comboBoxAddress");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    QCOMPARE(items, QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}));
    QCOMPARE(combo->currentText(), QStringLiteral("COM1"));

    QCOMPARE(child<QLabel>("labelShow")->text(), QStringLiteral("欢迎使用标签批写软件！"));
    QVERIFY(station::showsState(window.get(), StationDisplay::State::Ready));
    QCOMPARE(child<QLabel>("labelReaderState")->text(), QStringLiteral("未连接"));
    QCOMPARE(child<QPushButton>("pushButtonWrite")->text(), QStringLiteral("开始写标签"));
    QCOMPARE(child<QPushButton>("pushButtonRead")->text(), QStringLiteral("开始读标签"));
    QVERIFY(window->reader() != nullptr);
    QVERIFY(!window->reader()->isOpen());
    QVERIFY(window->findChildren<QThread *>().isEmpty());

    // The table: the list of the InitData defaults, no row header, the URI column stretched before the state's
    // words.
    auto *table = child<QTableView>("tableViewEpcList");
    QVERIFY(table->model() != nullptr);
    QVERIFY(table->model()->rowCount() > 0);
    QVERIFY(!table->verticalHeader()->isVisible());
    QCOMPARE(table->model()->columnCount(), 4);
    QCOMPARE(table->horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
    QCOMPARE(table->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("状态"));
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(!table->alternatingRowColors());

    // One menu holding the single-tag action, the journal's export and the start of a new journal, the sound, full
    // screen and scan mode; the status bar stays empty.
    auto *menu = child<QMenu>("menu");
    QCOMPARE(window->menuBar()->objectName(), QStringLiteral("menuBar"));
    QCOMPARE(window->menuBar()->actions(), QList<QAction *>{menu->menuAction()});
    QCOMPARE(menu->actions(),
             (QList<QAction *>{child<QAction>("actionTagOperation"), child<QAction>("actionExportJournal"),
                               child<QAction>("actionNewJournal"), child<QAction>("actionExportEpcis"),
                               child<QAction>("actionSound"), child<QAction>("actionFullScreen"),
                               child<QAction>("actionScanMode")}));
    // Sound on by default, full screen shown with its key, scan mode off.
    QVERIFY(!child<QAction>("actionScanMode")->isChecked());
    QVERIFY(child<QAction>("actionSound")->isChecked());
    QCOMPARE(child<QAction>("actionFullScreen")->shortcut(), QKeySequence(Qt::Key_F11));
    QVERIFY(child<QAction>("actionTagOperation")->icon().isNull());
    QCOMPARE(window->statusBar()->objectName(), QStringLiteral("statusBar"));
    QVERIFY(window->statusBar()->currentMessage().isEmpty());
    QCOMPARE(window->centralWidget()->objectName(), QStringLiteral("centralWidget"));
}

void TestMainWindow::onlyTheRunControlsAreDisabled()
{
    window->show();
    // The keys shown on the run's buttons go with their buttons.
    const QStringList disabled = {"pushButtonDisconnect", "pushButtonWrite", "pushButtonRead", "pushButtonWriteKey",
                                  "pushButtonReadKey"};
    int seen = 0;
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const bool shouldBeEnabled = !disabled.contains(w->objectName());
        if (!shouldBeEnabled)
            ++seen;
        QVERIFY2(w->isEnabled() == shouldBeEnabled, qPrintable(w->objectName()));
    }
    QCOMPARE(seen, disabled.size());
    QVERIFY(!child<QAction>("actionTagOperation")->isEnabled());
    QVERIFY(child<QMenu>("menu")->menuAction()->isEnabled());
}

void TestMainWindow::texts_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("text");
    const struct
    {
        const char *object, *property, *text;
    } rows[] = {
        {"MainWindow", "windowTitle", "Tagmill"},
        {"actionTagOperation", "text", "单标签操作"},
        {"groupBox", "title", "连接设备操作"},
        {"label", "text", "设备地址"},
        {"pushButtonConnect", "text", "连接"},
        {"pushButtonDisconnect", "text", "断开"},
        {"groupBox_2", "title", "当前计数"},
        {"labelShow", "text", "欢迎使用标签批写软件！"},
        {"label_9", "text", "标签分组  "},
        {"spinBoxOrder", "suffix", " 组"},
        {"spinBoxOrder", "prefix", "第 "},
        {"label_7", "text", "下个号码"},
        {"label_8", "text", "到"},
        {"label_4", "text", "下一个标签"},
        {"pushButtonInitData", "text", "初始化序列表"},
        {"pushButtonWrite", "text", "开始写标签"},
        {"pushButtonRead", "text", "开始读标签"},
        {"label_2", "text", "自定义序列"},
        {"pushButtonLeft", "text", "<"},
        {"spinBoxCustomSnFileNo", "prefix", ""},
        {"pushButtonRight", "text", ">"},
        {"pushButtonLoadCustomSn", "text", "读取数据"},
        {"menu", "title", "附加功能"},
    };
    for (const auto &r : rows)
        QTest::addRow("%s.%s", r.object, r.property)
            << QString::fromLatin1(r.object) << QString::fromLatin1(r.property) << QString::fromUtf8(r.text);
}

void TestMainWindow::texts()
{
    QFETCH(QString, object);
    QFETCH(QString, property);
    QFETCH(QString, text);
    QObject *o = object == QLatin1String("MainWindow") ? window.get() : child(qPrintable(object));
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(o->property(qPrintable(property)).toString(), text);
}

void TestMainWindow::statusDisplayLook()
{
    auto *show = child<QLabel>("labelShow");
    // Idle: the station's green on black, with its badge.
    QVERIFY(show->styleSheet().startsWith(
        QStringLiteral("border:2px solid #808080;border-radius:10px;background-color: rgb(0, 0, 0);"
                       "color: rgb(85, 255, 0);")));
    QCOMPARE(child<QLabel>("labelShowState")->text(), QStringLiteral("● 就绪"));
    QCOMPARE(show->alignment(), Qt::AlignCenter);
    QVERIFY(show->wordWrap());
    const QFont f = show->font();
    QCOMPARE(f.family(), QStringLiteral("Arial Black"));
    QCOMPARE(f.pointSize(), 18);
    QCOMPARE(f.weight(), QFont::Normal);
    QVERIFY(!f.italic());
    QCOMPARE(f.styleStrategy(), QFont::PreferDefault);

    // The state's colours rule the text, whatever the palette's group.
    show->ensurePolished();
    const QPalette p = show->palette();
    const QColor green(85, 255, 0);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QCOMPARE(p.color(group, QPalette::WindowText), green);

    auto *logo = child<QLabel>("label_12");
    QCOMPARE(logo->styleSheet(),
             QStringLiteral("border:3px solid gray;\nborder-radius:10px;\nbackground-color: rgb(245, 245, 245);"));

    // Shown, the display keeps its height of at least 60 even in a short window.
    window->show();
    window->resize(815, 200);
    QTRY_VERIFY(show->height() >= 60);

    auto *frame = child<QFrame>("frame");
    QCOMPARE(frame->frameShape(), QFrame::StyledPanel);
    QCOMPARE(frame->frameShadow(), QFrame::Raised);
    QCOMPARE(child<QFrame>("frame_2")->frameShape(), QFrame::StyledPanel);
    QCOMPARE(child<QFrame>("frame_2")->frameShadow(), QFrame::Raised);
    QCOMPARE(child<QLayout>("horizontalLayout")->sizeConstraint(), QLayout::SetFixedSize);

    // Spin boxes as the form leaves them before a list is put in place.
    QVERIFY(!child<QLineEdit>("lineEdit_InitSN")->isReadOnly());
    QVERIFY(child<QLineEdit>("lineEdit_CustomSnFile")->isReadOnly());
}

void TestMainWindow::pictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("logo") << ":/Resource/LOGO.png" << QSize(200, 100);
    QTest::newRow("tag") << ":/Resource/tag.png" << QSize(64, 64);
    for (int d = 0; d <= 9; ++d)
        QTest::addRow("digit %d", d) << QStringLiteral(":/Resource/%1.png").arg(d) << QSize(128, 128);
}

void TestMainWindow::pictures()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QImage img(path);
    QVERIFY2(!img.isNull(), qPrintable(path));
    QCOMPARE(img.size(), size);
    QVERIFY(img.hasAlphaChannel());
    // Really transparent somewhere (the corners of the rounded tiles, around the tag),
    // and not blank.
    QCOMPARE(qAlpha(img.pixel(0, 0)), 0);
    int visible = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            visible += qAlpha(img.pixel(x, y)) >= 128;
    QVERIFY(visible > img.width() * img.height() / 20);
}

void TestMainWindow::formShowsThePictures()
{
    const auto same = [](const QPixmap &shown, const QString &path) {
        return shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied)
               == QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    QVERIFY(same(child<QLabel>("labelTen")->pixmap(), ":/Resource/0.png"));
    QVERIFY(same(child<QLabel>("labelOne")->pixmap(), ":/Resource/0.png"));
    QVERIFY(same(child<QLabel>("label_12")->pixmap(), ":/Resource/LOGO.png"));
    for (const char *name : {"labelTen", "labelOne", "label_12"})
        QVERIFY2(child<QLabel>(name)->hasScaledContents(), name);
    // The digits differ from one another, so a wrong tile would show.
    QVERIFY(!same(QPixmap(":/Resource/8.png"), ":/Resource/0.png"));
    const QList<QSize> iconSizes = window->windowIcon().availableSizes();
    QVERIFY(iconSizes.contains(QSize(64, 64)));
    QCOMPARE(window->windowIcon().pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
             QImage(":/Resource/tag.png").convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void TestMainWindow::leftColumnKeepsItsWidth()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *left = child<QWidget>("frame_2");
    auto *table = child<QWidget>("tableViewEpcList");
    QTRY_VERIFY(left->width() > 0);
    const int leftWidth = left->width();
    const int tableWidth = table->width();
    // The logo is never squeezed: the column is at least as wide as the picture.
    QVERIFY(leftWidth >= 200);

    window->resize(window->minimumSizeHint().width(), 484);
    QTRY_VERIFY(table->width() < tableWidth);
    QCOMPARE(left->width(), leftWidth);

    window->resize(1200, 484);
    QTRY_VERIFY(table->width() > tableWidth);
    QCOMPARE(left->width(), leftWidth);
}

void TestMainWindow::wholeEpcVisible_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("Chinese") << QLocale(QLocale::Chinese, QLocale::China);
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates);
}

// At the window's size the EPC column shows all 24 digits, whatever the language: the cell's own size hint
// (text and margins) fits the column, and the column lies wholly inside the view.
void TestMainWindow::wholeEpcVisible()
{
    QFETCH(QLocale, locale);
    // True when it installed the English translation; Chinese is the sources' own.
    QCOMPARE(installStationTranslation(locale), locale.language() == QLocale::English);
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *table = child<QTableView>("tableViewEpcList");
    QVERIFY(table->model() && table->model()->rowCount() > 0);
    const QModelIndex epc = table->model()->index(0, 1);
    QCOMPARE(epc.data().toString().size(), 24);
    QStyleOptionViewItem option;
    option.initFrom(table);
    const int needed = table->itemDelegate()->sizeHint(option, epc).width();
    QHeaderView *columns = table->horizontalHeader();
    QVERIFY2(columns->sectionSize(1) >= needed,
             qPrintable(QStringLiteral("EPC column %1 px, text needs %2 px").arg(columns->sectionSize(1)).arg(needed)));
    QVERIFY(columns->sectionViewportPosition(1) + columns->sectionSize(1) <= table->viewport()->width());
    // The URI column takes what is left, and the state's words are seen whole at the end.
    QVERIFY(columns->sectionViewportPosition(2) + columns->sectionSize(2) <= table->viewport()->width() + 1);
    for (quint8 state = 1; state <= 4; ++state) {
        const QString words = EpcListModel::stateText(state);
        QVERIFY2(columns->sectionSize(3) > table->fontMetrics().horizontalAdvance(words), qPrintable(words));
    }
    QVERIFY(columns->sectionViewportPosition(3) + columns->sectionSize(3) <= table->viewport()->width() + 1);
    installStationTranslation(QLocale(QLocale::Chinese, QLocale::China));
}

// The status line under the form: the form keeps the width it has in a window of the bare design, and the
// window is taller by what the totals and the line add to the bar and the display's second line adds to the form,
// whatever the line says.
void TestMainWindow::statusBarAddsOnlyItsHeight()
{
    QMainWindow bare;
    Ui::MainWindow design;
    design.setupUi(&bare);
    bare.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bare));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *line = child<QLabel>("labelRunStatus");
    QVERIFY(window->statusBar()->isAncestorOf(line));
    QVERIFY(window->statusBar()->isAncestorOf(child<QLabel>("labelListTotal")));
    const int displayGrown = child<QLabel>("labelShow")->height() - design.labelShow->height();
    QVERIFY(displayGrown >= 0);
    for (const QString &text : {QString(), QStringLiteral("作废 3  |  失败 1  |  读写器中断 2  |  每分钟 30 张  |  剩余 0:01:20")}) {
        line->setText(text);
        QTest::qWait(50);
        QCOMPARE(window->centralWidget()->width(), bare.centralWidget()->width());
        QCOMPARE(window->centralWidget()->height(), bare.centralWidget()->height() + displayGrown);
        QCOMPARE(window->height() - bare.height(),
                 window->statusBar()->height() - bare.statusBar()->height() + displayGrown);
    }
}

void TestMainWindow::longTextsWrapWithinTheDisplay_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");
    // The measured fault: this text pushed the right panel out of the window.
    QTest::newRow("several tags") << QStringLiteral("Several tags on the antenna: place only one") << QString();
    // A void: its reason and the lamp word in the display's type, the EPC under them in the smaller one.
    QTest::newRow("void with the lamp word")
        << QStringLiteral("The tag was taken away before the lamp\nSeveral tags in a row were taken away before the "
                          "lamp: please wait for the lamp before taking the tag away")
        << QStringLiteral("3012D89B7009DFC000002711");
    QTest::newRow("journal") << QStringLiteral("The tag journal cannot be reached; writing is paused and goes on "
                                               "once it is back: could not connect to server")
                             << QString();
}

// Long texts wrap inside the display: the window and its right panel keep their width, and the wrapped text fits
// the display's height under the badge.
void TestMainWindow::longTextsWrapWithinTheDisplay()
{
    QFETCH(QString, text);
    QFETCH(QString, detail);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *show = child<QLabel>("labelShow");
    auto *panel = child<QFrame>("frame");
    const QRect panelBefore = panel->geometry();
    const int widthBefore = window->width();
    if (detail.isEmpty()) {
        window->onWaiting(text, int(WaitFor::OneTag));
    } else {
        window->onTagVoided(0, detail, text.section(QLatin1Char('\n'), 0, 0));
        window->onWaiting(text.section(QLatin1Char('\n'), 1), int(WaitFor::Lamp));
    }
    QTest::qWait(50);
    QCOMPARE(window->width(), widthBefore);
    QCOMPARE(panel->geometry(), panelBefore);
    QVERIFY(panel->geometry().right() < window->centralWidget()->width());
    // What the text needs at the display's width, in the display's types.
    const int width = show->contentsRect().width() - 8;
    // The display's type as its style sheet sets it, when a long text needs it smaller.
    QFont type = show->font();
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("font-size:(\\d+)pt")).match(show->styleSheet());
    if (size.hasMatch())
        type.setPointSize(size.captured(1).toInt());
    int needed = QFontMetrics(type).boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text).height();
    if (!detail.isEmpty()) {
        QFont small = show->font();
        small.setPointSize(10);
        needed += QFontMetrics(small).boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, detail).height();
    }
    // The contents leave out the border and the badge's room above the text.
    const int room = show->contentsRect().height();
    QVERIFY2(needed <= room, qPrintable(QStringLiteral("needs %1 px, has %2").arg(needed).arg(room)));
}

// The run's and the list's totals are read from 2 m: capitals of at least 16 minutes of arc there (9.3 mm) on a
// screen of 96 dots per inch.
void TestMainWindow::totalsReadableFromTwoMetres()
{
    const QFont font = child<QLabel>("labelListTotal")->font();
    const double capitalMm = QFontMetricsF(font).capHeight() * 25.4 / 96.0;
    const double neededMm = 2000.0 * std::tan(16.0 / 60.0 * M_PI / 180.0);
    QVERIFY2(capitalMm >= neededMm, qPrintable(QStringLiteral("%1 mm, needs %2").arg(capitalMm).arg(neededMm)));
    // And the run's line beside it in the window's own type.
    QVERIFY(QFontInfo(child<QLabel>("labelRunStatus")->font()).pixelSize() < QFontInfo(font).pixelSize());
}

void TestMainWindow::tagOperationDialogIsModal()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QString titleBefore = window->windowTitle();

    // Were a click to get through, connecting would fail at once with a box.
    QSettings ini(QStringLiteral("config.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Ports/COM1"), workDir.filePath(QStringLiteral("no-such-device")));
    ini.sync();

    bool sawDialog = false;
    QTimer::singleShot(0, this, [&] {
        // Runs inside the dialog's exec().
        QWidget *modal = QApplication::activeModalWidget();
        auto *dlg = qobject_cast<TagOperation *>(modal);
        sawDialog = dlg != nullptr && dlg->parentWidget() == window.get() && dlg->isModal();
        // The window behind takes no input while the dialog is open.
        clickThroughWindowSystem("pushButtonConnect");
        if (modal)
            modal->close();
    });
    // The action is disabled until connected; the slot behind it is what the menu runs.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "on_actionTagOperation_triggered"));
    QVERIFY(sawDialog);
    QCOMPARE(MessageBox::shown().size(), 0);
    QVERIFY(window->findChildren<TagOperation *>().isEmpty());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(window->windowTitle(), titleBefore);
    QVERIFY(child<QPushButton>("pushButtonConnect")->isEnabled());
    QVERIFY(!child<QAction>("actionTagOperation")->isEnabled());

    // With the dialog gone the same click reaches the window again.
    clickThroughWindowSystem("pushButtonConnect");
    QVERIFY(station::waitConnectionSettled(window.get()));
    QCOMPARE(MessageBox::shown().size(), 1);
    MessageBox::clearShown();
}

void TestMainWindow::nothingWrittenToConfigAtExit()
{
    // Building and closing the window reads config.ini but never writes it:
    // neither a missing file nor an existing one changes.
    window.reset();
    QFile::remove(QStringLiteral("config.ini"));
    window = std::make_unique<MainWindow>();
    window->show();
    window.reset();
    QVERIFY(!QFile::exists(QStringLiteral("config.ini")));

    const QByteArray text = "[InitData]\nfirst_epc=300000000000000000000001\nscale=Dec\nnumber=5\n\n"
                            "[Write]\ntimeout=7\n";
    {
        QFile f(QStringLiteral("config.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    window = std::make_unique<MainWindow>();
    window->show();
    QCOMPARE(window->findChild<QTableView *>("tableViewEpcList")->model()->rowCount(), 5);
    window.reset();
    QFile f(QStringLiteral("config.ini"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), text);
}

void TestMainWindow::listNameInTheTitle_data()
{
    QTest::addColumn<QString>("given");      // [InitData] name of this station
    QTest::addColumn<QString>("first");      // the name another station selected the list under first (null: none)
    QTest::addColumn<QString>("title");
    const QString marked = QStringLiteral("订单 <b>1</b> & \"A\" Größe");
    QTest::newRow("named") << marked << QString() << marked + QStringLiteral(" — Tagmill");
    QTest::newRow("unnamed") << QString() << QString() << QStringLiteral("Tagmill");
    // The journal's name holds for every station, as on the board and in the exports.
    QTest::newRow("journal's first") << QStringLiteral("line two's") << QStringLiteral("订单 2027-0104")
                                     << QStringLiteral("订单 2027-0104 — Tagmill");
    QTest::newRow("named elsewhere only") << QString() << QStringLiteral("夜班") << QStringLiteral("夜班 — Tagmill");
    // Written by another program: a control turns no text around in the title.
    QTest::newRow("bidirectional control") << QString() << QStringLiteral("evil\u202Eenil")
                                           << QStringLiteral("evil enil — Tagmill");
    const QString longest = QStringLiteral("订单 ") + QString(117, QLatin1Char('W'));
    QTest::newRow("longest") << longest << QString() << longest + QStringLiteral(" — Tagmill");
}

// The list's name in the window's title, and whole where the list's figure is; on the display too, which is
// what a window full screen shows of it: in the corner the badge leaves, cut to half the display's width.
void TestMainWindow::listNameInTheTitle()
{
    QFETCH(QString, given);
    QFETCH(QString, first);
    QFETCH(QString, title);
    window.reset();
    // A journal of its own, which this station has not used before, and forgets again.
    QFile::remove(KeptJournal::fileName());
    const auto forget = qScopeGuard([this] {
        window.reset();
        QFile::remove(KeptJournal::fileName());
    });
    QTemporaryDir dir;
    const QString journalPath = dir.filePath(QStringLiteral("tagmill.db"));
    const QString firstEpc = QStringLiteral("300000000000000000000001");
    if (!first.isNull()) {
        Journal other;
        QVERIFY(other.open(journalPath, QStringLiteral("line-1")));
        ListIdentity list = ListIdentity::generated(firstEpc, 5, QStringLiteral("Dec"));
        list.name = first;
        QVERIFY(other.selectList(list));
    }
    {
        QFile f(QStringLiteral("config.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[InitData]\nfirst_epc=" + firstEpc.toLatin1() + "\nscale=Dec\nnumber=5\n"
                + (given.isNull() ? QByteArray() : "name=" + given.toUtf8() + '\n') + "\n[Journal]\npath="
                + journalPath.toUtf8() + "\nstation=line-2\n");
    }
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->windowHandle()->title(), title);
    const QString tip = child<QLabel>("labelListTotal")->toolTip();
    const QString name = title == QLatin1String("Tagmill") ? QString() : title.section(QStringLiteral(" — "), 0, 0);
    QCOMPARE(tip, name.isEmpty() ? QString() : QStringLiteral("列表：") + name);
    for (const bool fullScreen : {false, true}) {
        if (fullScreen) {
            window->showFullScreen();
            QTRY_VERIFY(window->isFullScreen());
            QTest::qWait(50);
        }
        auto *shown = child<QLabel>("labelListName");
        auto *show = child<QLabel>("labelShow");
        auto *badge = child<QLabel>("labelShowState");
        QCOMPARE(shown->isVisible(), !name.isEmpty());
        if (name.isEmpty())
            continue;
        if (name.size() > 60) {
            QVERIFY2(shown->text().endsWith(QChar(0x2026)) && name.startsWith(shown->text().chopped(1)),
                     qPrintable(shown->text()));
            QCOMPARE(shown->toolTip(), name);
        } else {
            QCOMPARE(shown->text(), name);
        }
        // Within the display's upper right half, beside the badge, above the text.
        const QRect at = shown->geometry();
        QVERIFY2(show->rect().contains(at) && at.left() >= show->width() / 2, qPrintable(QStringLiteral("%1,%2 %3x%4 in %5").arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height()).arg(show->width())));
        QVERIFY(!at.intersects(badge->geometry()));
        QVERIFY(at.bottom() < badge->geometry().bottom() + badge->height());
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
