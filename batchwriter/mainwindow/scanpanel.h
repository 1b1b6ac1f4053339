#pragma once

#include <QGroupBox>
#include <QPointer>

class QLabel;
class QLineEdit;
struct ScanProduct;

// The window's scan mode: the field a keyboard-wedge scanner types into (it ends each scan with Enter), and the
// product of the tag in hand. While the panel keeps the focus, a click anywhere else in the window gives the
// focus back to the field at once, so that no scan goes into another box; the window's keys stay with the
// window (they are application shortcuts), and a box or dialog in front of the window keeps its own focus.
class ScanPanel : public QGroupBox
{
    Q_OBJECT

public:
    explicit ScanPanel(QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    void setKeepFocus(bool keep);
    bool keepsFocus() const { return m_keep; }

    // The EPC the tag in hand is to take.
    void showProduct(const ScanProduct &product);
    // A scan refused, in the window's language: what was read and why.
    void showRefusal(const QString &line, const QString &reason);
    // An accepted scan, as shown.
    void showScanned(const QString &line);
    // How many scans wait for their tags.
    void showWaiting(int waiting);
    void clearShown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // A scan as the scanner sent it, without its line end.
    void scanned(const QString &line);

private:
    void focusMoved(QWidget *now);

    QLineEdit *m_field = nullptr;
    QLabel *m_product = nullptr;
    QLabel *m_epc = nullptr;
    QLabel *m_scanned = nullptr;
    QLabel *m_queue = nullptr;
    QLabel *m_refusal = nullptr;
    bool m_keep = false;
};
