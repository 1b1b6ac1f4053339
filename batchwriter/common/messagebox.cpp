/*
 * Builds modal message boxes and either runs them or answers them from state that tests set
 * beforehand. The public helpers differ only in icon, buttons and default, and all end in ask(),
 * which builds the box, records it, then looks for an answer before blocking in exec(). The queue,
 * the record and the auto-answer flag are global to the process, so they carry over from one box
 * to the next.
 */
#include "common/messagebox.h"

#include <QLabel>
#include <QQueue>

namespace {
QQueue<QMessageBox::StandardButton> g_answers;
QList<MessageBox::Shown> g_shown;
bool g_autoAnswer = false;

// Goes by this fixed order, not by the default button: Ok|Cancel gives Ok even where Cancel is the
// default, and Yes|No gives Yes. A set with none of the four gives NoButton.
QMessageBox::StandardButton firstButton(QMessageBox::StandardButtons buttons)
{
    for (auto b : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Cancel, QMessageBox::No}) {
        if (buttons.testFlag(b))
            return b;
    }
    return QMessageBox::NoButton;
}
} // namespace

QMessageBox::StandardButton MessageBox::warning(QWidget *parent, const QString &title, const QString &text)
{
    return ask(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
}

QMessageBox::StandardButton MessageBox::information(QWidget *parent, const QString &title, const QString &text)
{
    return ask(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
}

QMessageBox::StandardButton MessageBox::question(QWidget *parent, const QString &title, const QString &text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton)
{
    return ask(parent, QMessageBox::Question, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBox::irreversible(QWidget *parent, const QString &title, const QString &text)
{
    return ask(parent, QMessageBox::Warning, title, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel,
               true);
}

void MessageBox::setNextAnswer(QMessageBox::StandardButton answer)
{
    // Answers are used first in, first out, and are not checked against the buttons of the box
    // they meet.
    g_answers.enqueue(answer);
}

void MessageBox::setAutoAnswer(bool on)
{
    g_autoAnswer = on;
}

QList<MessageBox::Shown> MessageBox::shown()
{
    return g_shown;
}

void MessageBox::clearShown()
{
    g_shown.clear();
    // Unused answers go too, so they cannot reach a later box; the auto-answer flag stays as set.
    g_answers.clear();
}

QMessageBox::StandardButton MessageBox::ask(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                            const QString &text, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton, bool alarming)
{
    const std::unique_ptr<QMessageBox> box = build(parent, icon, title, text, buttons);
    if (alarming)
        box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { color: #c00000; font-weight: bold; }"));
    // What the operator sees of the text, from the label the box shows it in.
    QColor color;
    bool bold = false;
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        // Applies the style sheet now, as the box has not been shown yet; the colour and font read
        // below depend on it.
        label->ensurePolished();
        color = label->palette().color(label->foregroundRole());
        bold = label->font().bold();
    }
    // Recorded before any return, so answered boxes are listed too. Without the label, the colour
    // stays invalid and bold false.
    g_shown.append({icon, title, text, buttons, defaultButton, box->textFormat(), color, bold});
    if (!g_answers.isEmpty())
        return g_answers.dequeue();
    if (g_autoAnswer)
        return firstButton(buttons);
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box->exec());
}

std::unique_ptr<QMessageBox> MessageBox::build(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                               const QString &text, QMessageBox::StandardButtons buttons)
{
    auto box = std::make_unique<QMessageBox>(icon, title, QString(), buttons, parent);
    // Set while the text is still empty, so the text is never interpreted under another format.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    return box;
}

void showPlainText(QLabel *label, const QString &text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

void showRichText(QLabel *label, const QString &html)
{
    label->setTextFormat(Qt::RichText);
    label->setText(html);
}
