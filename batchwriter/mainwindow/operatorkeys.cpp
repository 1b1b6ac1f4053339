// The operator's hands and the screen: keys that drive a run whatever has the focus, the window scaled to its
// size, and a close that does not leave a run behind.
#include "mainwindow/mainwindow.h"
#include "ui_mainwindow.h"

#include "common/messagebox.h"
#include "station/writingthread.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kTileWidth = 71;
constexpr int kTileHeight = 81;
// The counter's room at the designed size: two tiles and a half.
constexpr int kTileRoom = 176;
constexpr double kMostScale = 3.0;

// Widgets that take a Space of their own: a text field types it, a list selects with it.
bool takesSpace(const QWidget *widget)
{
    return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
           || qobject_cast<const QTextEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget)
           || qobject_cast<const QAbstractItemView *>(widget);
}
} // namespace

QShortcut *MainWindow::addKey(const QKeySequence &key, const char *name, const std::function<void()> &act)
{
    auto *shortcut = new QShortcut(key, this);
    shortcut->setObjectName(QLatin1String(name));
    // Whatever widget of the window has the focus; a modal box in front of it keeps its keys.
    shortcut->setContext(Qt::ApplicationShortcut);
    shortcut->setAutoRepeat(false);
    connect(shortcut, &QShortcut::activated, this, act);
    return shortcut;
}

void MainWindow::showKeyOn(QPushButton *button, const QKeySequence &key)
{
    const QString name = key.toString(QKeySequence::NativeText);
    button->setToolTip(tr("按键：%1").arg(name));
    auto *caption = new QLabel(name, button);
    caption->setObjectName(button->objectName() + QStringLiteral("Key"));
    caption->setTextFormat(Qt::PlainText);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont small = caption->font();
    small.setPointSize(std::max(7, small.pointSize() - 2));
    caption->setFont(small);
    caption->setStyleSheet(QStringLiteral("color: palette(mid); background: transparent;"));
    caption->adjustSize();
    // Room for the key on either side of the centred text.
    button->setMinimumWidth(button->sizeHint().width() + 2 * (caption->width() + 4));
    button->installEventFilter(this);
}

void MainWindow::setUpKeys()
{
    // Each key does what its button does, and only when the button may be pressed: a run started by key is a
    // run started by the button.
    const auto press = [](QPushButton *button) {
        if (button->isEnabled() && button->isVisible())
            button->click();
    };
    addKey(operatorKeys.writeKey, "keyWrite", [this, press] { press(ui->pushButtonWrite); });
    addKey(operatorKeys.readKey, "keyRead", [this, press] { press(ui->pushButtonRead); });
    addKey(operatorKeys.stopKey, "keyStop", [this, press] {
        if (ui->pushButtonWrite->text() == tr("停止写标签"))
            press(ui->pushButtonWrite);
        else if (ui->pushButtonRead->text() == tr("停止读标签"))
            press(ui->pushButtonRead);
    });
    addKey(operatorKeys.fullScreenKey, "keyFullScreen", [this] { toggleFullScreen(); });
    // Space too, unless the widget with the focus takes it for itself: then the shortcut is off and the widget
    // has its key.
    if (operatorKeys.writeKey != QKeySequence(Qt::Key_Space)) {
        spaceKey = addKey(QKeySequence(Qt::Key_Space), "keySpace", [this, press] { press(ui->pushButtonWrite); });
        // The shortcut itself in the slot, not the window: the focus moves while the window is taken down too.
        connect(qApp, &QApplication::focusChanged, spaceKey,
                [key = spaceKey](QWidget *, QWidget *now) { key->setEnabled(!takesSpace(now)); });
        spaceKey->setEnabled(!takesSpace(QApplication::focusWidget()));
    }
    showKeyOn(ui->pushButtonWrite, operatorKeys.writeKey);
    showKeyOn(ui->pushButtonRead, operatorKeys.readKey);

    stationSounds->setVolume(operatorKeys.volume);
    stationSounds->setMuted(operatorKeys.muted);
    QAction *sound = ui->menu->addAction(tr("声音"));
    sound->setObjectName(QStringLiteral("actionSound"));
    sound->setCheckable(true);
    sound->setChecked(!operatorKeys.muted);
    connect(sound, &QAction::toggled, this, [this](bool on) { stationSounds->setMuted(!on); });
    QAction *full = ui->menu->addAction(tr("全屏"));
    full->setObjectName(QStringLiteral("actionFullScreen"));
    full->setShortcut(operatorKeys.fullScreenKey);
    // The window's own key does it; the menu only shows it.
    full->setShortcutContext(Qt::WidgetShortcut);
    connect(full, &QAction::triggered, this, &MainWindow::toggleFullScreen);
}

void MainWindow::toggleFullScreen()
{
    if (isFullScreen()) {
        if (wasMaximized)
            showMaximized();
        else
            showNormal();
    } else {
        wasMaximized = isMaximized();
        showFullScreen();
    }
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    applyScale();
}

void MainWindow::applyScale()
{
    if (designedSize.isEmpty() || designedDisplayHeight == 0)
        return;
    const double wanted = std::clamp(std::min(double(width()) / designedSize.width(),
                                              double(height()) / designedSize.height()),
                                     1.0, kMostScale);
    // Steps of a twentieth: a window dragged wider by a pixel does not set every font anew.
    const double stepped = std::floor(wanted * 20.0) / 20.0;
    if (std::abs(stepped - scale) < 0.01)
        return;
    scale = stepped;

    displayFont.setPointSize(qRound(designedDisplayPoint * scale));
    ui->labelShow->setFont(displayFont);
    QFont badgeFont = labelShowState->font();
    badgeFont.setPointSize(qRound(designedBadgePoint * scale));
    labelShowState->setFont(badgeFont);
    labelShowState->move(qRound(12 * scale), qRound(6 * scale));
    labelShowState->adjustSize();
    badgeHeight = labelShowState->sizeHint().height() + qRound(6 * scale);
    QFont nameFont = labelListName->font();
    nameFont.setPointSize(qRound(designedBadgePoint * scale));
    labelListName->setFont(nameFont);
    ui->labelShow->setFixedHeight(qRound(designedDisplayHeight * scale));

    for (QLabel *figure : {labelRunTotal, labelListTotal}) {
        QFont font = figure->font();
        font.setPixelSize(qRound(50 * scale));
        figure->setFont(font);
        figure->setMinimumHeight(QFontMetrics(font).height());
    }
    for (QLabel *caption : {labelRunCaption, labelListCaption}) {
        QFont font = caption->font();
        font.setPointSize(qRound(designedStatusPoint * std::min(scale, 2.0)));
        caption->setFont(font);
    }
    labelRunStatus->setMinimumHeight(3 * QFontMetrics(labelRunStatus->font()).lineSpacing());
    showDigits(shownCount);
    showProgress();
    drawDisplay();
}

void MainWindow::showDigits(int n)
{
    shownCount = std::max(0, n);
    const QString digits = QStringLiteral("%1").arg(shownCount, 2, 10, QLatin1Char('0'));
    // One tile per digit, the ones digit on labelOne; tiles added for larger counts go to the left.
    auto *row = ui->groupBox_2->layout();
    while (digitTiles.size() < digits.size()) {
        auto *tile = new QLabel(ui->groupBox_2);
        tile->setObjectName(QStringLiteral("labelDigit%1").arg(digitTiles.size()));
        tile->setScaledContents(true);
        // After the left spacer, before the tiles there are.
        qobject_cast<QBoxLayout *>(row)->insertWidget(1, tile);
        digitTiles.append(tile);
    }
    const int count = int(digits.size());
    // The tiles share the counter's room, which the left column keeps at every size: wider counts get narrower
    // tiles, never a wider column.
    const int width = std::min(qRound(kTileWidth * scale), kTileRoom / count);
    const int height = width * kTileHeight / kTileWidth;
    for (int i = 0; i < digitTiles.size(); ++i) {
        QLabel *tile = digitTiles.at(i);
        if (i >= count) {
            tile->hide();
            continue;
        }
        tile->setPixmap(QPixmap(QStringLiteral(":/Resource/%1.png").arg(digits.at(count - 1 - i))));
        tile->setMinimumSize(width, height);
        tile->setMaximumSize(width, height);
        tile->show();
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    const bool writing = writingThread && ui->pushButtonWrite->text() == tr("停止写标签");
    if (!writing) {
        QMainWindow::closeEvent(event);
        return;
    }
    const QMessageBox::StandardButton answer =
        MessageBox::question(this, tr("系统确认"), tr("正在写标签。停止写标签并关闭窗口吗？"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    // Stopped as by the button; the tag in hand is settled before the window goes (a worker stuck in a reader that
    // does not answer is left to the destructor).
    ui->pushButtonWrite->click();
    if (writingThread)
        writingThread->wait(QDeadlineTimer(10000));
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    QMainWindow::closeEvent(event);
}
