#include "shell/notices/CSmartSpaceFloatWnd.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CSmartSpaceFloatWnd::CSmartSpaceFloatWnd(const QVector<CDiskPartInfo>& disks, QWidget* parent)
    : QWidget(parent), m_disks(disks) {
    InitLayout();
}

void CSmartSpaceFloatWnd::InitLayout() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* title = new QHBoxLayout;
    setObjectName(QStringLiteral("smart_space_float_wnd"));
    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("smart_title"));
    title->addWidget(m_titleLabel);
    title->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("x"), this);
    close->setObjectName(QStringLiteral("smart_close"));
    connect(close, &QPushButton::released, this, [this] { slotBtnCloseClicked(255); });
    title->addWidget(close);
    layout->addLayout(title);
    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("smart_message"));
    m_messageLabel->setFixedWidth(156);
    m_messageLabel->setWordWrap(true);
    layout->addWidget(m_messageLabel, 0, Qt::AlignTop);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    m_adjustButton = new QPushButton(tr("One-click Adjust"), this);
    m_adjustButton->setObjectName(QStringLiteral("smart_adjust"));
    connect(m_adjustButton, &QPushButton::clicked, this, [this] { slotBtnAjdustClicked(-1); });
    buttons->addWidget(m_adjustButton);
    buttons->addStretch(1);
    m_leftArrow = new QPushButton(QStringLiteral("<"), this);
    m_leftArrow->setObjectName(QStringLiteral("smart_left_arrow"));
    m_rightArrow = new QPushButton(QStringLiteral(">"), this);
    m_rightArrow->setObjectName(QStringLiteral("smart_right_arrow"));
    connect(m_leftArrow, &QPushButton::released, this, [this] { slotLArrowBtnClicked(4); });
    connect(m_rightArrow, &QPushButton::released, this, [this] { slotRArrowBtnClicked(4); });
    buttons->addWidget(m_leftArrow);
    buttons->addSpacing(12);
    buttons->addWidget(m_rightArrow);
    layout->addLayout(buttons);
    setFixedSize(246, 148);
    UpdateTexts();
    UpdateArrows();
}

void CSmartSpaceFloatWnd::Retranslate() {
    UpdateTexts();
    m_adjustButton->setText(tr("One-click Adjust"));
}

QString CSmartSpaceFloatWnd::GetTitleText() const {
    const QString title = tr("Low disk space alter");
    if (m_disks.size() < 2)
        return QStringLiteral("<font color=#263444><span style=\"font-size:12px\">%1</span></font>").arg(title);
    return QStringLiteral(
               "<font color=#263444><span style=\"font-size:12px\">%1 </span></font>"
               "<font color=#e02020><span style=\"font-size:12px;font-weight:600\">(%2/%3)</span></font>")
        .arg(title, QString::number(m_pageIndex + 1), QString::number(m_disks.size()));
}

QString CSmartSpaceFloatWnd::GetMessageText() const {
    const QString sentence = tr("Free space on partition (%1) on disk %2 is low.");
    const QStringList parts = sentence.split(QStringLiteral("(%1)"), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() < 2) return QString();
    QString before = parts[0];
    QString after = parts[1];
    const QString number = GetDiskNumberText();
    if (before.contains(QStringLiteral("%2")))
        before = before.arg(number);
    else
        after = after.arg(number);
    return QStringLiteral(
               "<font color=#263444><span style=\"font-size:12px\">%1</span></font>"
               "<font color=#e02020><span style=\"font-size:12px;font-weight:600\">(%2)</span></font>"
               "<font color=#263444><span style=\"font-size:12px\">%3</span></font>")
        .arg(before, GetPartitionLetters(), after);
}

QString CSmartSpaceFloatWnd::GetDiskNumberText() const {
    if (m_pageIndex < 0 || m_pageIndex >= m_disks.size()) return QString();
    return QString::number(m_disks[m_pageIndex].diskNumber);
}

QString CSmartSpaceFloatWnd::GetPartitionLetters() const {
    if (m_pageIndex < 0 || m_pageIndex >= m_disks.size()) return QString();
    QString letters;
    for (const PartInfo& entry : m_disks[m_pageIndex].partitions) {
        const char letter = entry.driveLetter ? entry.driveLetter : '*';
        letters += QStringLiteral("%1:/").arg(QChar::fromLatin1(letter));
    }
    letters.chop(1);
    return letters;
}

void CSmartSpaceFloatWnd::UpdateTexts() {
    m_titleLabel->setText(GetTitleText());
    const QString message = GetMessageText();
    if (!message.isEmpty()) m_messageLabel->setText(message);
}

void CSmartSpaceFloatWnd::UpdateArrows() {
    m_rightArrow->setEnabled(m_pageIndex < m_disks.size() - 1);
    m_leftArrow->setEnabled(m_pageIndex > 0);
}

void CSmartSpaceFloatWnd::slotBtnCloseClicked(int) { emit sigUserClickClose(); }

void CSmartSpaceFloatWnd::slotBtnAjdustClicked(int) {
    if (m_pageIndex >= 0 && m_pageIndex < m_disks.size()) emit sigOneAdjustBtnClick(m_disks[m_pageIndex].item);
}

void CSmartSpaceFloatWnd::slotLArrowBtnClicked(int) {
    if (m_pageIndex > 0) --m_pageIndex;
    UpdateTexts();
    UpdateArrows();
}

void CSmartSpaceFloatWnd::slotRArrowBtnClicked(int) {
    if (m_pageIndex < m_disks.size() - 1) ++m_pageIndex;
    UpdateTexts();
    UpdateArrows();
}
