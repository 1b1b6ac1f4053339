#pragma once

#include "journal/journal.h"
#include "mainwindow/operatorsettings.h"
#include "mainwindow/runprogress.h"
#include "mainwindow/stationdisplay.h"
#include "mainwindow/stationsounds.h"
#include "station/initdata.h"
#include "station/settings.h"
#include "station/stationsession.h"

#include <QElapsedTimer>
#include <QFont>
#include <QMainWindow>
#include <QModelIndex>

#include <functional>
#include <memory>

namespace Ui {
class MainWindow;
}
class QAbstractItemModel;
class EpcGroups;
class ScanPanel;
class ScanQueue;
struct ScanProduct;
class SendReader;
class ReadingThread;
class WritingThread;
class QLabel;
class QPushButton;
class QShortcut;
class QThread;
struct EpcisSettings;
class QTimer;
struct ManualWriteGuard;

// The station's window: the reader connection, batch writing with its counter
// and lamp, continuous reading, and the EPC list, which its EpcGroups drives.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void setConnected(bool connected);
    void setCount(int n);
    void startWriting();
    void startReading();
    void stopReading();
    // A list generated from `data`, put in place.
    void initTable(InitDataValues data);
    // Takes ownership of `model` (reparented to the table view).
    void installEpcList(QAbstractItemModel *model, int rowCount);
    EpcGroups *epcGroups() const { return groups.get(); }

    // For tests and the demo run.
    SendReader *reader() const { return sendReader; }
    // Every sound the window asks for goes through here.
    StationSounds *sounds() const { return stationSounds; }
    // The operator's keys as config.ini set them.
    const OperatorSettings &operatorSettings() const { return operatorKeys; }
    // How much the display, the figures and the counter are scaled to the window's size (1: the designed size).
    double displayScale() const { return scale; }
    WritingThread *currentWritingThread() const { return writingThread; }
    // Scan mode: each tag takes the product of the scan before it (menu 扫描模式, kept in config.ini).
    bool inScanMode() const { return scanMode; }
    ScanQueue *scanQueue() const { return scans.get(); }
    ScanPanel *scanPanel() const { return scanBox; }
    ReadingThread *currentReadingThread() const { return readingThread; }
    Journal &writeJournal() { return session.journal(); }
    // True while the journal's server is being reached beside the window.
    bool isJournalConnecting() const { return journalJob != nullptr; }
    // True while a connect or a disconnect runs beside the window.
    bool isConnectionBusy() const { return connectionJob != nullptr; }
    // True once a window was destroyed while a worker was still inside a call on the reader: the worker was
    // left to the end of the process, which should then end at once (main() does).
    static bool leftWorkRunning();
    // Waits up to `ms` for the work left by destroyed windows to end, then frees it (its threads and reader).
    // True when none is left. For tests, which outlive their windows; the program ends its process instead.
    static bool collectLeftWork(int ms);
    // Saves the loaded list's journal as CSV at `path`, after asking before a file there is replaced; says how
    // many rows went where. False when the operator kept the file, or (with a message) when it cannot.
    bool exportJournal(const QString &path);
    // Saves the loaded list's written tags as EPCIS events at `path` (XML for .xml, else JSON-LD); false (with a
    // message) when it cannot. The message after it says what was left out.
    bool exportEpcis(const QString &path);
    // Releases a dead station's leases of the loaded list (shared journal): its unsettled rows become void.
    // Returns the rows voided, or -1 (with a message).
    int releaseStationLeases(const QString &station);
    // The journal now at the configured place (made if missing) becomes this station's journal, after the
    // operator confirmed it. True when it is open.
    bool startNewJournal();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // During a run: asks, and stops the run before the window goes.
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_pushButtonConnect_clicked();
    void on_pushButtonDisconnect_clicked();
    void on_pushButtonInitData_clicked();
    void on_tableViewEpcList_clicked(QModelIndex index);
    void on_spinBoxOrder_valueChanged(int);
    void on_spinBoxStart_valueChanged(int);
    void on_spinBoxFinish_valueChanged(int);
    void on_pushButtonWrite_clicked();
    void on_pushButtonRead_clicked();
    void on_actionTagOperation_triggered();
    void on_pushButtonLeft_clicked();
    void on_pushButtonRight_clicked();
    void on_spinBoxCustomSnFileNo_valueChanged(int);
    void on_pushButtonLoadCustomSn_clicked();

signals:
    // A connect or disconnect has ended (with its box, if any, already shown); `connected` is the new state.
    void connectionSettled(bool connected);

public slots:
    void onWriteMessage(QString msg);
    void onWriteDone();
    void onReadMessage(QString msg);
    void onShining(int red, int green, int blue);
    void onRowSettled(int row, int result);
    void onTagVoided(int row, QString epc, QString reason);
    void onWaiting(QString text, int kind);
    void onJournalFailed(QString text);
    void onLease(Lease own, QList<Lease> all);
    void onJournalWait(bool lost, QString error);
    // A worker's word on the reader: the display and the reader panel in their alarm state, with the failure and
    // "读写器无响应", while it does not answer.
    void onReaderHealth(bool answering, QString text, QString detail);
    // A run by scans: a scan it could not use, and the product of the tag in hand.
    void onScanRefused(QString line, QString reason);
    void onProductInHand(ScanProduct product);

private:
    // Scan mode (scanmode.cpp): the panel and its menu entry; on or off (`keep`: saved for the next start).
    void setUpScanMode();
    void setScanMode(bool on, bool keep);
    void scanEntered(const QString &line);
    // Starts a run by scans; false (with a message) when it cannot start.
    bool startScanWriting();

    // Waits until a stopped writing thread has left its loop, so nothing else
    // uses the reader while it may still be inside a write.
    void waitForWritingThread();
    // The journal's rows of the list in place: marks them (and the list's count) and, with `moveBoxes`, moves the
    // boxes to the first free row.
    void loadJournalRows(bool moveBoxes = true);
    void exportJournalAsked();
    void exportEpcisAsked();
    // The busy cursor and every reader button off while a connect or disconnect runs.
    void setConnectionBusy(bool busy);
    void connectFinished(const QString &error);
    void disconnectFinished();
    void releaseLeaseAsked();
    // Opens the journal (`startNew`: see StationSession::open); a server is reached beside the window first.
    void openJournal(bool startNew);
    void journalOpened(bool startNew, const QString &unreachable);
    // The reader panel in its alarm state (or back to connected).
    void setReaderAlarm(bool on);
    // The reader panel's word: not connected, connected with its port, or not answering.
    void showReaderState();
    // The status display's badge, wrapping and height.
    void setUpDisplay();
    // The operator's keys, each shown on its button, and the sounds' volume.
    void setUpKeys();
    // The key `key` presses `button` (when it is enabled), whatever widget has the focus.
    QShortcut *addKey(const QKeySequence &key, const char *name, const std::function<void()> &act);
    void showKeyOn(QPushButton *button, const QKeySequence &key);
    // Full screen, or back as it was.
    void toggleFullScreen();
    // The display, the figures and the counter grown with the window.
    void applyScale();
    // The counter's tiles: one per digit of `n`, within the counter's room.
    void showDigits(int n);
    // Draws `display` on the status display.
    void drawDisplay();
    // The display's style sheet for `look`: its colours, the badge's room and a type that fits.
    void styleDisplay(const StationDisplay::Look &look);
    // The point size of the display's smaller type.
    int detailPoint() const { return qRound(10 * scale); }
    // A style sheet's font size that fits `look` into the display; empty for the display's own type.
    QString fittingFontSize(const StationDisplay::Look &look) const;
    // Everything that changes the list off while a run writes it (or back on).
    void setListLocked(bool locked);
    // The run has ended (stopped by the operator, done or failed): the controls back, the display says `text`.
    void endRun(const QString &text);

    // What the tag dialog needs to refuse, and record, a write by hand of a known EPC (manualwrite.cpp).
    ManualWriteGuard manualWriteGuard();

    // A figure of the status bar after its caption (both empty when `text` is), within `widest` pixels.
    void showFigure(QLabel *caption, const QString &captionText, QLabel *figure, const QString &text, int widest);
    // The status bar's figures and line from `progress`.
    void showProgress();
    // The name of the list on screen in the window's title: the one the journal keeps for it (the first station's
    // to select it), else the one the settings give; a custom file without one by its file name.
    void showListName();
    // The name in the display's upper right corner, in the display's colours.
    void placeListName();

    Ui::MainWindow *ui;
    QString designedTitle;
    SendReader *sendReader;
    StationSounds *stationSounds = nullptr;
    OperatorSettings operatorKeys;
    QShortcut *spaceKey = nullptr;
    // Sizes at the designed window size, which applyScale() multiplies.
    double scale = 1.0;
    QSize designedSize;
    int designedDisplayHeight = 0;
    int designedDisplayPoint = 18;
    int designedBadgePoint = 9;
    int designedStatusPoint = 9;
    // The counter's tiles, the ones digit last (labelOne, then labelTen, then those added for larger counts).
    QList<QLabel *> digitTiles;
    int shownCount = 0;
    bool wasMaximized = false;
    ReadingThread *readingThread = nullptr;
    WritingThread *writingThread = nullptr;
    // The connect or disconnect running beside the window, if any.
    QThread *connectionJob = nullptr;
    std::unique_ptr<EpcGroups> groups;
    int writtenCount = 0;
    RunProgress progress;
    QLabel *labelRunStatus = nullptr;
    // The run's and the list's figures, large enough to read from 2 m, each after its caption.
    QLabel *labelRunCaption = nullptr;
    QLabel *labelRunTotal = nullptr;
    QLabel *labelListCaption = nullptr;
    QLabel *labelListTotal = nullptr;
    // The state's badge in the display's corner, and the list's name in the other (cut to half the display).
    QLabel *labelShowState = nullptr;
    QLabel *labelListName = nullptr;
    QString listName;
    int badgeHeight = 0;
    QFont displayFont;
    QLabel *labelReaderState = nullptr;
    StationDisplay display;
    // The list the current run writes, and whether the journal records it: its rows' reports belong to it alone.
    ListIdentity runList;
    bool runRecorded = false;
    QString connectedPort;
    // With [Epcis] capture_url: the sender of the EPCIS events in its thread, and how many wait.
    void setUpEpcisCapture(const EpcisSettings &settings);
    void captureEpcis();
    QThread *captureThread = nullptr;
    QObject *captureService = nullptr;
    QLabel *labelEpcisWaiting = nullptr;
    QTimer *progressTimer = nullptr;
    StationSession session;
    bool journalOpen = false;
    // The journal's server being reached beside the window, if it is.
    QThread *journalJob = nullptr;
    QTimer *heartbeatTimer = nullptr;
    bool readerAlarm = false;
    // Monotonic, so the 4000 ms and 2000 ms rules also hold across midnight.
    QElapsedTimer lastWriteTime;
    QElapsedTimer lastReadTime;
    ScanPanel *scanBox = nullptr;
    std::unique_ptr<ScanQueue> scans;
    QAction *scanModeAction = nullptr;
    bool scanMode = false;
};
