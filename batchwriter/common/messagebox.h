#pragma once

#include <QColor>
#include <QList>
#include <memory>
#include <QMessageBox>
#include <QString>

class QLabel;

// Every modal box of the station goes through here, so tests can answer boxes
// instead of leaving them waiting. Without test answers the real QMessageBox is shown.
class MessageBox
{
public:
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text);
    static QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text);
    // `defaultButton`: the one Enter presses (NoButton: Qt's choice).
    static QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // A step that cannot be undone: the text in bold red, OK and Cancel, Cancel the default.
    static QMessageBox::StandardButton irreversible(QWidget *parent, const QString &title, const QString &text);

    struct Shown
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        Qt::TextFormat textFormat = Qt::PlainText; // as the box shows `text`
        QColor textColor;                         // as the box shows `text`
        bool boldText = false;
    };

    // Tests: the next box is answered with `answer` and not shown.
    static void setNextAnswer(QMessageBox::StandardButton answer);
    // Tests: boxes without a queued answer are answered with their first button
    // (Ok) instead of being shown.
    static void setAutoAnswer(bool on);
    // Tests: every box asked for since the last clearShown().
    static QList<Shown> shown();
    static void clearShown();

    // The box as it is shown: its text always plain, so that markup in a file name, a
    // line of a file, a station name or a server's message is shown as written.
    static std::unique_ptr<QMessageBox> build(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                              const QString &text, QMessageBox::StandardButtons buttons);

private:
    static QMessageBox::StandardButton ask(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                           const QString &text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                           bool alarming = false);
};

// A label's text as it is, never rendered as markup.
void showPlainText(QLabel *label, const QString &text);
// A label's text as markup this program made itself, with every outside text in it escaped.
void showRichText(QLabel *label, const QString &html);
