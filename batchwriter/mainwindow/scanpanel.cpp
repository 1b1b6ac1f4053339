#include "mainwindow/scanpanel.h"

#include "station/scanrun.h"

#include <QApplication>
#include <QKeyEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace {
// A scan is one line of a barcode: longer input is not a scan, and a field never holds a pasted book.
constexpr int kMaxScanLength = 512;

QLabel *plainLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}
} // namespace

ScanPanel::ScanPanel(QWidget *parent)
    : QGroupBox(tr("扫描"), parent)
{
    setObjectName(QStringLiteral("scanPanel"));
    auto *grid = new QGridLayout(this);
    auto *caption = plainLabel(this, "labelScanCaption");
    caption->setText(tr("扫描条码："));
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("lineEditScan"));
    m_field->setMaxLength(kMaxScanLength);
    m_field->setPlaceholderText(tr("扫描商品条码，或输入 GTIN 后按回车"));
    m_field->setClearButtonEnabled(false);
    m_field->installEventFilter(this);
    m_product = plainLabel(this, "labelScanProduct");
    m_epc = plainLabel(this, "labelScanEpc");
    m_scanned = plainLabel(this, "labelScanned");
    m_queue = plainLabel(this, "labelScanQueue");
    m_refusal = plainLabel(this, "labelScanRefusal");
    m_refusal->setWordWrap(true);
    m_refusal->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
    QFont big = m_product->font();
    big.setPointSize(big.pointSize() + 3);
    big.setBold(true);
    m_product->setFont(big);
    grid->addWidget(caption, 0, 0);
    grid->addWidget(m_field, 0, 1);
    grid->addWidget(m_product, 1, 0, 1, 2);
    grid->addWidget(m_epc, 2, 0, 1, 2);
    grid->addWidget(m_scanned, 3, 0, 1, 2);
    grid->addWidget(m_queue, 4, 0, 1, 2);
    grid->addWidget(m_refusal, 5, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        const QString line = m_field->text();
        m_field->clear();
        if (!line.trimmed().isEmpty())
            emit scanned(line);
    });
    // The panel itself, not the window: the focus moves while the window is taken down too.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { focusMoved(now); });
}

bool ScanPanel::eventFilter(QObject *watched, QEvent *event)
{
    // A keyboard-wedge scanner types a GS1 code's FNC1 as the group separator (Ctrl+]), which a line edit drops as
    // unprintable: without it a variable-length field would run into the next one (a batch swallowing the serial).
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->text() == QString(QChar(29))) {
            m_field->insert(key->text());
            return true;
        }
    }
    return QGroupBox::eventFilter(watched, event);
}

void ScanPanel::setKeepFocus(bool keep)
{
    m_keep = keep;
    if (keep && isVisible())
        m_field->setFocus(Qt::OtherFocusReason);
}

void ScanPanel::focusMoved(QWidget *now)
{
    if (!m_keep || !isVisible() || now == m_field)
        return;
    // Only within this window: a dialog, a message box or another window keeps what it has.
    if (now && now->window() != window())
        return;
    m_field->setFocus(Qt::OtherFocusReason);
}

void ScanPanel::showProduct(const ScanProduct &product)
{
    QString what;
    if (!product.sscc.isEmpty()) {
        what = tr("SSCC %1").arg(product.sscc);
    } else {
        what = tr("GTIN %1").arg(product.gtin);
        if (!product.name.isEmpty())
            what += QStringLiteral("  ") + product.name;
        what += QStringLiteral("  ") + tr("序列号 %1").arg(product.serial);
    }
    m_product->setText(what);
    m_epc->setText(product.epcUri.isEmpty() ? product.epc : product.epcUri);
    m_refusal->clear();
}

void ScanPanel::showRefusal(const QString &line, const QString &reason)
{
    Q_UNUSED(line);
    m_refusal->setText(reason);
}

void ScanPanel::showScanned(const QString &line)
{
    m_refusal->clear();
    m_scanned->setText(tr("已扫描：%1").arg(line));
}

void ScanPanel::showWaiting(int waiting)
{
    m_queue->setText(tr("等待写入的扫描：%1 个").arg(waiting));
}

void ScanPanel::clearShown()
{
    m_product->clear();
    m_epc->clear();
    m_scanned->clear();
    m_queue->clear();
    m_refusal->clear();
}
