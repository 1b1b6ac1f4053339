#pragma once

// Small helpers shared by the window-level tests: finding widgets, the list's
// widgets, modal dialogs, and a window connected to the simulated reader.
#include "common/messagebox.h"
#include "mainwindow/mainwindow.h"
#include "qtsupport.h"
#include "station/hex.h"
#include "station/initdata.h"
#include "station/sendreader.h"
#include "stationfixture.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace station {

constexpr uint8_t kGen2Write = 0x86;
constexpr uint8_t kGen2Read = 0x85;

inline const QString kStartWrite = QStringLiteral("开始写标签");
inline const QString kStopWrite = QStringLiteral("停止写标签");
inline const QString kStartRead = QStringLiteral("开始读标签");
inline const QString kStopRead = QStringLiteral("停止读标签");
inline const QString kWriting = QStringLiteral("正在写标签...");
inline const QString kReading = QStringLiteral("正在读标签...");

template<typename T = QWidget>
T *child(QWidget *window, const char *name)
{
    T *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no child named %s", name);
    return found;
}

// The first EPC of the InitData defaults.
inline const QString kFirstEpc = QStringLiteral("3012D89B7009DFC000002711");

inline InitDataValues initValues(const QString &first, bool decimal, int number)
{
    InitDataValues v;
    hexToBytes(first, v.firstEpc, 12);
    v.decimal = decimal;
    v.number = number;
    return v;
}

// A window (not connected) with the widgets its list works with.
struct ListWindow
{
    MainWindow window;
    QTableView *view = child<QTableView>(&window, "tableViewEpcList");
    QSpinBox *order = child<QSpinBox>(&window, "spinBoxOrder");
    QSpinBox *start = child<QSpinBox>(&window, "spinBoxStart");
    QSpinBox *finish = child<QSpinBox>(&window, "spinBoxFinish");
    QLineEdit *next = child<QLineEdit>(&window, "lineEdit_InitSN");
    QSpinBox *fileNo = child<QSpinBox>(&window, "spinBoxCustomSnFileNo");
    QLineEdit *fileName = child<QLineEdit>(&window, "lineEdit_CustomSnFile");
    QPushButton *left = child<QPushButton>(&window, "pushButtonLeft");
    QPushButton *right = child<QPushButton>(&window, "pushButtonRight");
    QPushButton *load = child<QPushButton>(&window, "pushButtonLoadCustomSn");

    QAbstractItemModel *model() const { return view->model(); }
    QString epc(int row) const { return model()->index(row, 1).data().toString(); }
    // The EPC column, all rows.
    QStringList texts() const
    {
        QStringList out;
        for (int r = 0; r < model()->rowCount(); ++r)
            out << epc(r);
        return out;
    }
    int currentRow() const { return view->selectionModel()->currentIndex().row(); }
    QModelIndexList selected() const { return view->selectionModel()->selectedIndexes(); }
    // A generated hexadecimal list of `rows` rows in place of the one shown.
    void list(int rows, const QString &first = kFirstEpc) { window.initTable(initValues(first, false, rows)); }
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    void click(int row)
    {
        const QModelIndex index = model()->index(row, 1);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }
};

// Runs `act` on the modal dialog of type Dialog once it is up, so that the exec()
// about to be called is not left waiting.
template<typename Dialog>
void whenModalOpens(const std::function<void(Dialog *)> &act)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

inline QString hexOf(const std::vector<uint8_t> &bytes)
{
    QString s;
    for (uint8_t b : bytes)
        s += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return s;
}

inline QStringList hexList(const std::vector<std::vector<uint8_t>> &list)
{
    QStringList out;
    for (const auto &bytes : list)
        out << hexOf(bytes);
    return out;
}

// The EPC column of the window's list, rows [first, first + count).
inline QStringList listEpcs(QWidget *window, int first, int count)
{
    QAbstractItemModel *model = child<QTableView>(window, "tableViewEpcList")->model();
    QStringList out;
    for (int r = first; r < first + count; ++r)
        out << model->index(r, 1).data().toString().toUpper();
    return out;
}

inline int currentRow(QWidget *window)
{
    return child<QTableView>(window, "tableViewEpcList")->selectionModel()->currentIndex().row();
}

// Group first, then start, then finish: each box's handler limits the next one.
inline void choose(QWidget *window, int group, int start, int finish)
{
    child<QSpinBox>(window, "spinBoxOrder")->setValue(group);
    child<QSpinBox>(window, "spinBoxStart")->setValue(start);
    child<QSpinBox>(window, "spinBoxFinish")->setValue(finish);
}

// Which digit tile a label shows, or -1.
inline int tileDigit(QWidget *window, const char *label)
{
    const QImage shown = child<QLabel>(window, label)->pixmap().toImage();
    for (int d = 0; d <= 9; ++d) {
        if (QPixmap(QStringLiteral(":/Resource/%1.png").arg(d)).toImage() == shown)
            return d;
    }
    return -1;
}

// The counter's digits as its tiles show them, left to right (the ones on labelOne, the tens on labelTen, more
// to their left for larger counts).
inline QString tiles(QWidget *window)
{
    QList<QLabel *> shown;
    for (QLabel *tile : child<QWidget>(window, "groupBox_2")->findChildren<QLabel *>())
        if (!tile->isHidden() && !tile->pixmap().isNull())
            shown << tile;
    std::sort(shown.begin(), shown.end(), [](QLabel *a, QLabel *b) { return a->x() < b->x(); });
    QString out;
    for (QLabel *tile : shown)
        out += QString::number(tileDigit(window, qPrintable(tile->objectName())));
    return out;
}

// The status bar's figures as shown, each after its caption ("本次 2/2   列表 6/250").
inline QString totals(QWidget *window)
{
    QStringList parts;
    for (const auto &pair : {std::pair{"labelRunCaption", "labelRunTotal"}, std::pair{"labelListCaption", "labelListTotal"}}) {
        auto *figure = child<QLabel>(window, pair.second);
        if (!figure->text().isEmpty())
            parts << child<QLabel>(window, pair.first)->text() + QLatin1Char(' ') + figure->text();
    }
    return parts.join(QStringLiteral("   "));
}

// True when the window's display is drawn in `state`'s colours (the lamp's yellow with `flash`) with its badge.
inline bool showsState(QWidget *window, StationDisplay::State state, bool flash = false)
{
    auto *show = child<QLabel>(window, "labelShow");
    auto *badge = child<QLabel>(window, "labelShowState");
    return show && badge
           && show->styleSheet().startsWith(StationDisplay::styleSheet(StationDisplay::colours(state, flash)))
           && badge->text() == StationDisplay::badge(state);
}

// Connect and disconnect run beside the window: waits until the one running has ended and its box, if any, is
// shown, and the workers it stopped are gone. False when it has not ended within `ms`.
inline bool waitConnectionSettled(QWidget *window, int ms = 30000)
{
    auto *main = qobject_cast<MainWindow *>(window);
    const bool settled = QTest::qWaitFor([main] { return !main->isConnectionBusy(); }, ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return settled;
}

inline bool connectStation(QWidget *window, const QString &port = QStringLiteral("COM1"))
{
    auto *combo = child<QComboBox>(window, "comboBoxAddress");
    combo->setCurrentIndex(combo->findText(port));
    child<QPushButton>(window, "pushButtonConnect")->click();
    return waitConnectionSettled(window) && child<QPushButton>(window, "pushButtonDisconnect")->isEnabled();
}

inline bool disconnectStation(QWidget *window)
{
    child<QPushButton>(window, "pushButtonDisconnect")->click();
    return waitConnectionSettled(window);
}

// A simulated reader with one blank tag in its field, config.ini set by `configure`,
// and a shown window connected to it on COM1; boxes are answered.
inline bool openConnectedStation(std::unique_ptr<StationFixture> &station, std::unique_ptr<MainWindow> &window,
                                 const readersim::Options &options,
                                 const std::function<void(StationFixture &)> &configure)
{
    MessageBox::setAutoAnswer(true);
    MessageBox::clearShown();
    station = std::make_unique<StationFixture>(options);
    if (!station->isValid())
        return false;
    // The window's own behaviour over the plain write loop; the verified cycle has tests of its own.
    station->setConfig(QStringLiteral("Write/verify"), 0);
    configure(*station);
    station->simulator().withDevice([](readersim::Device &d) {
        d.clearField();
        d.addBlankGen2Tag();
    });
    window = std::make_unique<MainWindow>();
    window->show();
    // A journal on a server is reached beside the window; the list's rows follow.
    return QTest::qWaitForWindowExposed(window.get())
           && QTest::qWaitFor([&] { return !window->isJournalConnecting(); }, 30000) && connectStation(window.get());
}

// Disconnects if still connected, then ends window and simulator.
inline void closeConnectedStation(std::unique_ptr<StationFixture> &station, std::unique_ptr<MainWindow> &window)
{
    if (window && window->reader()->isOpen())
        disconnectStation(window.get());
    window.reset();
    station.reset();
    MessageBox::setAutoAnswer(false);
    MessageBox::clearShown();
}

} // namespace station
