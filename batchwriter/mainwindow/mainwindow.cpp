#include "mainwindow/mainwindow.h"
#include "ui_mainwindow.h"

#include "common/messagebox.h"
#include "config/configreader.h"
#include "epcis/epciscapture.h"
#include "epcis/epcisexport.h"
#include "epclist/epcgroups.h"
#include "mainwindow/scanpanel.h"
#include "station/readingthread.h"
#include "station/scanrun.h"
#include "station/sendreader.h"
#include "station/stationsettings.h"
#include "station/writingthread.h"
#include "tagoperation/tagoperation.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <QFileDialog>
#include <QInputDialog>
#include <QSaveFile>

namespace {
// The figures' type, and the most room each may take in the status bar before it is set smaller.
constexpr int kFigurePixels = 50;
constexpr int kRunFigureWidth = 200;
constexpr int kListFigureWidth = 300;
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    designedTitle = windowTitle();
    groups = std::make_unique<EpcGroups>(EpcGroups::Widgets{ui->tableViewEpcList, ui->spinBoxOrder,
                                                            ui->spinBoxStart, ui->spinBoxFinish, ui->lineEdit_InitSN,
                                                            ui->spinBoxCustomSnFileNo, ui->lineEdit_CustomSnFile});
    groups->scanCustomFiles();
    // Not opened here: the operator connects with the connect button.
    sendReader = new SendReader;
    stationSounds = new StationSounds(this);
    digitTiles = {ui->labelOne, ui->labelTen};

    groups->setListInstalledHandler([this] {
        // Another list: the last run's figures were of the one before.
        if (!display.running()) {
            progress.clearRun();
            showProgress();
        }
        loadJournalRows();
        showListName();
    });
    QAction *exportAction = ui->menu->addAction(tr("导出写标签记录..."));
    exportAction->setObjectName(QStringLiteral("actionExportJournal"));
    connect(exportAction, &QAction::triggered, this, &MainWindow::exportJournalAsked);
    QAction *newJournalAction = ui->menu->addAction(tr("启用新的写标签记录..."));
    newJournalAction->setObjectName(QStringLiteral("actionNewJournal"));
    connect(newJournalAction, &QAction::triggered, this, &MainWindow::startNewJournal);
    QAction *epcisAction = ui->menu->addAction(tr("导出 EPCIS 事件..."));
    epcisAction->setObjectName(QStringLiteral("actionExportEpcis"));
    connect(epcisAction, &QAction::triggered, this, &MainWindow::exportEpcisAsked);
    // Only where stations share a list: a dead station's block is given up from any other.
    if (session.isShared()) {
        QAction *releaseAction = ui->menu->addAction(tr("释放停用工位的号段..."));
        releaseAction->setObjectName(QStringLiteral("actionReleaseLease"));
        connect(releaseAction, &QAction::triggered, this, &MainWindow::releaseLeaseAsked);
    }

    setUpDisplay();

    // The run's and the list's figures in large type under the form, each after its caption, and the rest in
    // lines beside them. The window grows by what they add to the bar; the form keeps its designed size.
    const int barHeight = ui->statusBar->sizeHint().height();
    QFont figureFont = font();
    // Capitals about 9.3 mm tall on a 96 dpi screen: 16 minutes of arc at 2 m.
    figureFont.setPixelSize(kFigurePixels);
    figureFont.setBold(true);
    const auto addLabel = [this](const char *name, int stretch = 0) {
        auto *label = new QLabel(ui->statusBar);
        label->setObjectName(QLatin1String(name));
        label->setTextFormat(Qt::PlainText);
        ui->statusBar->addWidget(label, stretch);
        return label;
    };
    labelRunCaption = addLabel("labelRunCaption");
    labelRunTotal = addLabel("labelRunTotal");
    labelListCaption = addLabel("labelListCaption");
    labelListTotal = addLabel("labelListTotal");
    for (QLabel *figure : {labelRunTotal, labelListTotal}) {
        figure->setFont(figureFont);
        // As tall empty as with a figure, so the bar never changes height with what it says.
        figure->setText(QStringLiteral("0/0"));
        figure->setMinimumHeight(figure->sizeHint().height());
        figure->clear();
    }
    labelRunStatus = addLabel("labelRunStatus", 1);
    // The rest in the room the figures leave, two lines that never wrap: set smaller rather than wrapped.
    labelRunStatus->setWordWrap(false);
    labelRunStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    labelRunStatus->setMinimumHeight(3 * fontMetrics().lineSpacing());
    designedStatusPoint = labelRunStatus->font().pointSize();
    resize(width(), height() + qMax(0, ui->statusBar->sizeHint().height() - barHeight));
    progressTimer = new QTimer(this);
    progressTimer->setInterval(1000);
    connect(progressTimer, &QTimer::timeout, this, &MainWindow::showProgress);
    // The journal hears of this station now and then, so its name is not taken over while it idles.
    heartbeatTimer = new QTimer(this);
    heartbeatTimer->setInterval(15000);
    connect(heartbeatTimer, &QTimer::timeout, this, [this] { session.heartbeat(); });

    // A file opens here; a server is reached beside the window, and the list follows once it is.
    openJournal(false);
    // Every setting read once and its problems told together; the list from the same reading.
    const StationSettings settings = StationSettings::load(true);
    ConfigReader operatorConfig;
    operatorKeys = OperatorSettings::load(operatorConfig);
    const QStringList problems = settings.problems + operatorKeys.problems;
    if (!problems.isEmpty())
        MessageBox::warning(this, tr("系统提示"), problems.join(QLatin1Char('\n')));
    setUpKeys();
    initTable(settings.list);
    setUpScanMode();

    const EpcisSettings epcis = EpcisSettings::load();
    if (!epcis.captureUrl.isEmpty())
        setUpEpcisCapture(epcis);
    // What the display, the figures and the counter are scaled against. Grown, they do not raise the window's
    // least size, so it can always go back to its designed size or below (and they with it).
    designedSize = size();
    setMinimumSize(minimumSizeHint());
}

void MainWindow::openJournal(bool startNew)
{
    if (journalJob)
        return;
    journalOpen = false;
    heartbeatTimer->stop();
    if (!session.isShared()) {
        journalOpened(startNew, QString());
        return;
    }
    display.ready(tr("正在连接写标签记录 %1 ...").arg(session.shownLocation()));
    drawDisplay();
    // The job touches nothing of the window, which may be gone before it ends.
    auto unreachable = std::make_shared<QString>();
    const JournalSettings settings = session.settings();
    journalJob = QThread::create([settings, unreachable] { *unreachable = StationSession::reach(settings); });
    journalJob->setParent(this);
    connect(journalJob, &QThread::finished, this, [this, startNew, unreachable] {
        journalJob->wait();
        delete journalJob;
        journalJob = nullptr;
        if (display.look().text == tr("正在连接写标签记录 %1 ...").arg(session.shownLocation())) {
            display.ready(tr("欢迎使用标签批写软件！"));
            drawDisplay();
        }
        journalOpened(startNew, *unreachable);
        loadJournalRows();
    });
    journalJob->start();
}

void MainWindow::journalOpened(bool startNew, const QString &unreachable)
{
    journalOpen = unreachable.isEmpty() && session.open(startNew);
    if (!journalOpen) {
        MessageBox::warning(this, tr("系统提示"),
                            tr("打开写标签记录 %1 失败：%2")
                                .arg(session.shownLocation(), unreachable.isEmpty() ? session.errorText() : unreachable));
        return;
    }
    // Every time the journal is reached: a server that may lose the last commits in a power cut.
    const QString warning = session.journal().serverWarning();
    if (!warning.isEmpty() && !display.running()) {
        display.ready(display.look().text, warning);
        drawDisplay();
    }
    heartbeatTimer->start();
}

bool MainWindow::startNewJournal()
{
    if (writingThread && writingThread->isRunning()) {
        MessageBox::information(this, tr("系统提示"), tr("请先停止写标签。"));
        return false;
    }
    const QMessageBox::StandardButton answer = MessageBox::question(
        this, tr("启用新的写标签记录"),
        tr("从此以 %1 处的写标签记录为本工位的写标签记录（没有则新建）。\n"
           "原来记录中已写过的号码不再被识别，可能被再次写入。确定吗？")
            .arg(session.shownLocation()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    openJournal(true);
    if (!session.isShared())
        loadJournalRows();
    return journalOpen || journalJob;
}

void MainWindow::setUpEpcisCapture(const EpcisSettings &settings)
{
    labelEpcisWaiting = new QLabel(ui->statusBar);
    labelEpcisWaiting->setObjectName(QStringLiteral("labelEpcisWaiting"));
    ui->statusBar->addPermanentWidget(labelEpcisWaiting);
    captureThread = new QThread(this);
    auto *service = new Epcis::CaptureService(session.settings().location(), session.settings().station, settings);
    service->moveToThread(captureThread);
    connect(captureThread, &QThread::finished, service, &QObject::deleteLater);
    connect(service, &Epcis::CaptureService::waitingChanged, this,
            [this](qint64 count) { labelEpcisWaiting->setText(tr("EPCIS 待上传 %1").arg(count)); });
    // Why the last attempt failed, where the operator looks for it; the events are sent again later.
    connect(service, &Epcis::CaptureService::failed, labelEpcisWaiting, &QLabel::setToolTip);
    connect(service, &Epcis::CaptureService::done, labelEpcisWaiting, &QLabel::setToolTip);
    captureService = service;
    QAction *action = ui->menu->addAction(tr("上传 EPCIS 事件"));
    action->setObjectName(QStringLiteral("actionCaptureEpcis"));
    connect(action, &QAction::triggered, this, &MainWindow::captureEpcis);
    captureThread->start();
    captureEpcis();
}

void MainWindow::captureEpcis()
{
    if (captureService)
        QMetaObject::invokeMethod(captureService, "captureNow", Qt::QueuedConnection);
}

void MainWindow::showProgress()
{
    // A run by scans has no stretch, and the list on screen is none of its business: its tags written, alone.
    showFigure(labelRunCaption, tr("本次"), labelRunTotal,
               scanMode ? QString::number(writtenCount) : progress.runFigure(), kRunFigureWidth);
    showFigure(labelListCaption, tr("列表"), labelListTotal, scanMode ? QString() : progress.listFigure(),
               kListFigureWidth);
    // Set smaller when a line is wider than its room, never wrapped.
    const QStringList lines = progress.lines();
    QFont font = labelRunStatus->font();
    font.setPointSize(qRound(designedStatusPoint * std::min(scale, 2.0)));
    const int room = labelRunStatus->width();
    for (int size = font.pointSize(); size > 6 && room > 0; --size) {
        font.setPointSize(size);
        const QFontMetrics metrics(font);
        if (std::all_of(lines.begin(), lines.end(),
                        [&](const QString &line) { return metrics.horizontalAdvance(line) <= room; }))
            break;
    }
    if (labelRunStatus->font() != font)
        labelRunStatus->setFont(font);
    labelRunStatus->setText(lines.join(QLatin1Char('\n')));
}

void MainWindow::showListName()
{
    const ListIdentity &onScreen = groups->identity();
    const ListIdentity list = journalOpen && session.follows(onScreen) ? session.journal().selectedList() : onScreen;
    QString name = ListIdentity::plainName(list.name);
    if (name.isEmpty() && list.kind == QLatin1String("file"))
        name = ListIdentity::plainName(QFileInfo(list.fileName).fileName());
    setWindowTitle(name.isEmpty() ? designedTitle : QStringLiteral("%1 — %2").arg(name, designedTitle));
    // Where the list's figure is, the name whole.
    if (labelListTotal)
        labelListTotal->setToolTip(name.isEmpty() ? QString() : tr("列表：%1").arg(name));
    // And on the display, which a window full screen shows without its title.
    listName = name;
    placeListName();
}

void MainWindow::placeListName()
{
    if (!labelListName)
        return;
    const QLabel *show = ui->labelShow;
    const int margin = qRound(12 * scale);
    const QString shown = QFontMetrics(labelListName->font())
                              .elidedText(listName, Qt::ElideRight, std::max(0, show->width() / 2 - margin));
    labelListName->setText(shown);
    labelListName->setToolTip(shown == listName ? QString() : listName);
    const QString sheet = QStringLiteral("background: transparent; border: none; padding: 0px; color: %1;")
                              .arg(display.look().colours.text.name());
    if (labelListName->styleSheet() != sheet)
        labelListName->setStyleSheet(sheet);
    labelListName->adjustSize();
    labelListName->move(show->width() - labelListName->width() - margin, labelShowState->y());
    labelListName->setVisible(!listName.isEmpty());
}

void MainWindow::showFigure(QLabel *caption, const QString &captionText, QLabel *figure, const QString &text,
                            int widest)
{
    // Emptied rather than hidden: the bar keeps its height.
    caption->setText(text.isEmpty() ? QString() : captionText);
    // A figure wider than its room (a list of a million rows) is set smaller rather than widen the window.
    QFont font = figure->font();
    const int pixels = qRound(kFigurePixels * scale);
    widest = qRound(widest * scale);
    font.setPixelSize(pixels);
    const int width = QFontMetrics(font).horizontalAdvance(text);
    if (width > widest)
        font.setPixelSize(std::max(12, pixels * widest / width));
    figure->setFont(font);
    figure->setText(text);
}

void MainWindow::setUpDisplay()
{
    // Long texts wrap within the display instead of widening the panel; its height holds three lines of its type
    // under the badge (a void's reason and the word to wait for the lamp), the window growing by what that adds.
    QLabel *show = ui->labelShow;
    displayFont = show->font();
    show->setWordWrap(true);
    show->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    show->installEventFilter(this);
    labelShowState = new QLabel(show);
    labelShowState->setObjectName(QStringLiteral("labelShowState"));
    labelShowState->setTextFormat(Qt::PlainText);
    QFont badgeFont = font();
    badgeFont.setBold(true);
    labelShowState->setFont(badgeFont);
    // In the corner above the text (a layout would place it inside the text's padding).
    labelShowState->move(12, 6);
    labelListName = new QLabel(show);
    labelListName->setObjectName(QStringLiteral("labelListName"));
    labelListName->setTextFormat(Qt::PlainText);
    labelListName->setFont(font());
    badgeHeight = labelShowState->sizeHint().height() + 6;
    const int height = badgeHeight + 3 * QFontMetrics(show->font()).lineSpacing() + 12;
    const int grown = qMax(0, height - show->minimumHeight());
    show->setFixedHeight(qMax(height, show->minimumHeight()));
    designedDisplayHeight = show->height();
    designedDisplayPoint = displayFont.pointSize();
    designedBadgePoint = badgeFont.pointSize();
    resize(width(), this->height() + grown);

    labelReaderState = new QLabel(ui->groupBox);
    labelReaderState->setObjectName(QStringLiteral("labelReaderState"));
    labelReaderState->setTextFormat(Qt::PlainText);
    labelReaderState->setAlignment(Qt::AlignCenter);
    labelReaderState->setWordWrap(true);
    auto *grid = qobject_cast<QGridLayout *>(ui->groupBox->layout());
    grid->addWidget(labelReaderState, grid->rowCount(), 0, 1, grid->columnCount());
    showReaderState();
    display.ready(ui->labelShow->text());
    drawDisplay();
}

void MainWindow::styleDisplay(const StationDisplay::Look &look)
{
    // The text under the badge, in the state's colours.
    const QString sheet = StationDisplay::styleSheet(look.colours)
                          + QStringLiteral("padding-top:%1px;").arg(badgeHeight) + fittingFontSize(look);
    if (ui->labelShow->styleSheet() != sheet)
        ui->labelShow->setStyleSheet(sheet);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The display's type fitted to its new size, the list's name to its corner.
    if (watched == ui->labelShow && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        styleDisplay(display.look());
        placeListName();
    }
    // A button's key in its lower right corner.
    if (auto *button = qobject_cast<QPushButton *>(watched); button && event->type() == QEvent::Resize) {
        if (auto *key = button->findChild<QLabel *>(button->objectName() + QStringLiteral("Key"),
                                                    Qt::FindDirectChildrenOnly))
            key->move(button->width() - key->width() - 4, button->height() - key->height() - 2);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::drawDisplay()
{
    const StationDisplay::Look look = display.look();
    QLabel *show = ui->labelShow;
    styleDisplay(look);
    placeListName();
    // The detail in smaller type, so that a long path or reason still fits.
    if (look.detail.isEmpty()) {
        showPlainText(show, look.text);
    } else {
        QString html = look.text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"))
                       + QStringLiteral("<br><span style=\"font-size:%1pt\">").arg(detailPoint())
                       + look.detail.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"))
                       + QLatin1String("</span>");
        showRichText(show, html);
    }
    labelShowState->setText(look.badge);
    // A badge with a ground of its own (the void's) stands out of the text as a plate.
    if (look.colours.badgeGround.isValid())
        labelShowState->setStyleSheet(
            QStringLiteral("background: %1; border: none; border-radius: 4px; padding: 1px 6px; color: white;")
                .arg(look.colours.badgeGround.name()));
    else
        labelShowState->setStyleSheet(QStringLiteral("background: transparent; border: none; padding: 0px; color: %1;")
                                          .arg(look.colours.text.name()));
    labelShowState->adjustSize();
}

QString MainWindow::fittingFontSize(const StationDisplay::Look &look) const
{
    // Wrapped at the display's width, the text and its detail must fit under the badge: a text too long for the
    // display's own type (a server's error, say) is set smaller rather than cut.
    const QLabel *show = ui->labelShow;
    // Not shown yet, the display has no width of its own: it is fitted once it has (see eventFilter).
    if (!show->isVisible())
        return QString();
    // The contents leave out the border and the badge's room above the text.
    const int width = show->contentsRect().width() - 8;
    const int room = show->contentsRect().height();
    const auto height = [width](const QFont &font, const QString &text) {
        return text.isEmpty() ? 0
                              : QFontMetrics(font).boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text)
                                    .height();
    };
    QFont small = displayFont;
    small.setPointSize(detailPoint());
    const int detail = height(small, look.detail);
    QFont font = displayFont;
    const int own = displayFont.pointSize();
    for (int size : {own, own * 15 / 18, own * 12 / 18, own * 10 / 18, 9}) {
        font.setPointSize(std::max(size, 9));
        if (height(font, look.text) + detail <= room)
            break;
    }
    return font.pointSize() == displayFont.pointSize() ? QString()
                                                       : QStringLiteral("font-size:%1pt;").arg(font.pointSize());
}

void MainWindow::loadJournalRows(bool moveBoxes)
{
    const int rows = groups->rowCount();
    if (!journalOpen || !groups->identity().isValid() || rows == 0)
        return;
    std::vector<quint8> states;
    if (!session.selectList(groups->identity(), rows) || !session.rowStates(states)) {
        MessageBox::warning(this, tr("系统提示"), tr("读取写标签记录失败：%1").arg(session.errorText()));
        return;
    }
    // Used: written, void, or pending (settled at the next run); none of them is issued again as it stands.
    const auto used = std::count_if(states.begin(), states.end(), [](quint8 state) {
        return state == Journal::RowWritten || state == Journal::RowVoid || state == Journal::RowPending;
    });
    progress.setList(int(used), rows);
    showProgress();
    showListName();
    groups->setRowStates(std::move(states));
    if (moveBoxes)
        groups->moveToFirstUnused(0);
}

bool MainWindow::exportJournal(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    if (QFileInfo::exists(path)
        && MessageBox::question(this, tr("系统确认"), tr("文件 %1 已存在，是否替换？").arg(shown),
                                QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel)
               != QMessageBox::Yes)
        return false;
    QSaveFile file(path);
    qint64 rows = 0, leftOut = 0;
    const bool ok = journalOpen && session.hasList() && file.open(QIODevice::WriteOnly)
                    && session.exportCsv(&file, &rows, &leftOut) && file.commit();
    if (!ok)
        MessageBox::warning(this, tr("系统提示"), tr("导出写标签记录失败：%1").arg(shown));
    else if (leftOut == 0)
        MessageBox::information(this, tr("系统提示"), tr("已将 %1 行写标签记录导出到 %2").arg(rows).arg(shown));
    else
        MessageBox::information(this, tr("系统提示"),
                                tr("已将 %1 行写标签记录导出到 %2。另有 %3 行不是列表中的行或时间不可能，未导出。")
                                    .arg(rows)
                                    .arg(shown)
                                    .arg(leftOut));
    return ok;
}

void MainWindow::exportJournalAsked()
{
    // exportJournal asks before a file is replaced.
    const QString path = QFileDialog::getSaveFileName(
        this, tr("导出写标签记录"), Journal::csvExportName(groups->identity(), QDate::currentDate()),
        tr("CSV 文件 (*.csv)"), nullptr, QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty())
        exportJournal(path);
}

bool MainWindow::exportEpcis(const QString &path)
{
    const EpcisSettings settings = EpcisSettings::load();
    for (const QString &error : settings.errors)
        MessageBox::warning(this, tr("系统提示"), error);
    Epcis::ExportResult result;
    QString error = tr("没有打开写标签记录或没有载入列表。");
    const bool ok = journalOpen && session.journal().hasList()
                    && Epcis::exportListFile(session.journal(), path, Epcis::formatForPath(path), settings, result, error);
    if (ok)
        MessageBox::information(this, tr("系统提示"), result.text());
    else
        MessageBox::warning(this, tr("系统提示"), tr("导出 EPCIS 事件失败：%1").arg(error));
    return ok;
}

void MainWindow::exportEpcisAsked()
{
    // The format goes with the file: the XML binding for .xml, JSON-LD otherwise.
    const QString jsonLd = tr("EPCIS 2.0 JSON-LD (*.jsonld *.json)");
    const QString xml = tr("EPCIS 2.0 XML (*.xml)");
    QString chosen = jsonLd;
    QString path = QFileDialog::getSaveFileName(this, tr("导出 EPCIS 事件"), QStringLiteral("epcis.jsonld"),
                                                jsonLd + QStringLiteral(";;") + xml, &chosen);
    if (path.isEmpty())
        return;
    if (chosen == xml && Epcis::formatForPath(path) != Epcis::Format::Xml)
        path += QStringLiteral(".xml");
    exportEpcis(path);
}

namespace {
bool workLeftRunning = false;
// What destroyed windows left running: the threads still inside a call, and the reader they use.
struct LeftWork
{
    QList<QThread *> threads;
    SendReader *reader = nullptr;
};
QList<LeftWork> leftWork;
} // namespace

bool MainWindow::leftWorkRunning()
{
    return workLeftRunning;
}

bool MainWindow::collectLeftWork(int ms)
{
    QDeadlineTimer deadline(ms);
    for (auto it = leftWork.begin(); it != leftWork.end();) {
        bool ended = true;
        for (QThread *thread : it->threads)
            ended = thread->wait(deadline) && ended;
        if (!ended) {
            ++it;
            continue;
        }
        qDeleteAll(it->threads);
        delete it->reader;
        it = leftWork.erase(it);
    }
    workLeftRunning = !leftWork.isEmpty();
    return leftWork.isEmpty();
}

int MainWindow::releaseStationLeases(const QString &station)
{
    const int voided = journalOpen ? session.releaseLeases(station) : -1;
    if (voided < 0) {
        MessageBox::warning(this, tr("系统提示"), tr("释放工位 %1 的号段失败：%2").arg(station, session.errorText()));
        return -1;
    }
    loadJournalRows();
    return voided;
}

void MainWindow::releaseLeaseAsked()
{
    const QStringList stations = journalOpen ? session.otherStationsHolding() : QStringList();
    if (stations.isEmpty()) {
        MessageBox::information(this, tr("系统提示"), tr("没有其他工位持有号段"));
        return;
    }
    bool ok = false;
    const QString station = QInputDialog::getItem(this, tr("释放停用工位的号段"),
                                                  tr("只释放已停用的工位；其结果不明的号码将作废："), stations, 0,
                                                  false, &ok);
    if (!ok)
        return;
    const int voided = releaseStationLeases(station);
    if (voided >= 0)
        MessageBox::information(this, tr("系统提示"),
                                tr("已释放工位 %1 的号段，%2 个结果不明的号码作废").arg(station).arg(voided));
}

MainWindow::~MainWindow()
{
    // Destroying a QThread that still runs aborts the program, and a worker may be inside a call on sendReader:
    // stop every worker and wait for it before sendReader and the child widgets go. Every wait of a worker is
    // cut short by its stop, but a call on a reader that does not answer (a connect above all) lasts its
    // time-outs: such a worker is left to the end of the process rather than holding the window's close.
    if (captureThread)
        captureThread->quit();
    const QList<QThread *> threads = findChildren<QThread *>();
    for (WritingThread *thread : findChildren<WritingThread *>())
        thread->stop();
    for (ReadingThread *thread : findChildren<ReadingThread *>())
        thread->stop();
    QDeadlineTimer deadline(500);
    bool allEnded = true;
    for (QThread *thread : threads)
        allEnded = thread->wait(deadline) && allEnded;
    if (allEnded) {
        // The port is deliberately left open: closing is the disconnect button's job.
        delete sendReader;
    } else {
        workLeftRunning = true;
        LeftWork left;
        left.reader = sendReader;
        for (QThread *thread : threads) {
            if (!thread->isFinished()) {
                // Out of the window's children, so nothing destroys it while it runs; sendReader stays for it.
                QObject::disconnect(thread, nullptr, this, nullptr);
                thread->setParent(nullptr);
                left.threads.append(thread);
            }
        }
        leftWork.append(left);
    }
    groups.reset();
    delete ui;
}

void MainWindow::initTable(InitDataValues data)
{
    groups->generate(data);
}

void MainWindow::installEpcList(QAbstractItemModel *model, int rowCount)
{
    groups->install(model, rowCount);
}

// The list's widgets are bound by name to these slots; EpcGroups does the work.
void MainWindow::on_pushButtonInitData_clicked()
{
    groups->initialiseFromDialog();
}

void MainWindow::on_tableViewEpcList_clicked(QModelIndex index)
{
    groups->rowClicked(index);
}

void MainWindow::on_spinBoxOrder_valueChanged(int group)
{
    groups->groupChanged(group);
}

void MainWindow::on_spinBoxStart_valueChanged(int start)
{
    groups->startChanged(start);
}

void MainWindow::on_spinBoxFinish_valueChanged(int finish)
{
    groups->finishChanged(finish);
}

void MainWindow::on_pushButtonLeft_clicked()
{
    groups->stepFile(-1);
}

void MainWindow::on_pushButtonRight_clicked()
{
    groups->stepFile(+1);
}

void MainWindow::on_spinBoxCustomSnFileNo_valueChanged(int number)
{
    groups->fileNumberChanged(number);
}

void MainWindow::on_pushButtonLoadCustomSn_clicked()
{
    groups->loadCustomFile();
}

void MainWindow::on_actionTagOperation_triggered()
{
    TagOperation dlg(sendReader, this, manualWriteGuard());
    dlg.exec();
}
