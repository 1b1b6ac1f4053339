#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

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

    struct Shown
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    };

    // Tests: the next box is answered with `answer` and not shown.
    static void setNextAnswer(QMessageBox::StandardButton answer);
    // Tests: boxes without a queued answer are answered with their first button
    // (Ok) instead of being shown.
    static void setAutoAnswer(bool on);
    // Tests: every box asked for since the last clearShown().
    static QList<Shown> shown();
    static void clearShown();

private:
    static QMessageBox::StandardButton ask(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                           const QString &text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
};
