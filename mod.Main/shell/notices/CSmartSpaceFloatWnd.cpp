/*
 * Shows one low-space disk at a time from a list fixed at construction, with arrows to page
 * through it. The current page index is the state that title, message, arrows and the adjust
 * signal all depend on: the arrow slots change it and then refresh texts and arrow states
 * together. Title and message are assembled from translated sentences cut at their markers so that
 * parts can be coloured. Closing and adjusting are reported by signal, the latter with the shown
 * disk's item.
 */
#include "shell/notices/CSmartSpaceFloatWnd.h"

#include <QSpacerItem>
#include <QVBoxLayout>

#include "CBPBox.h"
#include "CBPImage.h"
#include "CBPImageButton.h"
#include "CBPLabel.h"
#include "CBPPushBtn.h"
#include "Util.h"

namespace {
QString Res(const char* name) { return Util::getResFullPath(QStringLiteral("../res/") + QLatin1String(name)); }
}  // namespace

// The list is held by value, so paging does not depend on the caller's copy; the item pointers
// inside it still refer to the device model.
CSmartSpaceFloatWnd::CSmartSpaceFloatWnd(const QVector<CDiskPartInfo>& disks, QWidget* parent)
    : CBPShadowWinFrm(4.0, 4.0, 4, QColor(255, 255, 255, 240), parent), m_disks(disks) {
    setObjectName(QStringLiteral("smart_space_float_wnd"));
    InitLayout();
}

void CSmartSpaceFloatWnd::InitLayout() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(CreateTitleRow(), 0, Qt::AlignTop);
    layout->addWidget(CreateMessageRow(), 0, Qt::AlignTop);
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Expanding));
    layout->addWidget(CreateButtonRow(), 0, Qt::AlignTop);
    InitShadow(0.0, 2.0, 16.0, QColor(53, 137, 255, 76));
    setFixedSize(246, 148);
    // Runs after all three rows exist, since it writes to their labels without null checks; the
    // same holds for the arrows in the next call.
    UpdateTexts();
    UpdateArrows();
}

CBPBox* CSmartSpaceFloatWnd::CreateTitleRow() {
    auto* row = new CBPBox(false, false, 0, false);
    row->SetBorderWidth(16, 7, 16, 15);
    m_titleLabel = new CBPLabel(GetTitleText());
    m_titleLabel->setObjectName(QStringLiteral("smart_title"));
    row->PackStart(m_titleLabel);
    row->AddSpacerItem(true);
    auto* close = new CBPImageButton(Res("closefloat.png"), Res("closefloat_hov.png"), Res("closefloat_pre.png"),
                                     Res("closefloat_dis.png"), 255);
    close->setObjectName(QStringLiteral("smart_close"));
    close->setToolTip(tr("Close"));
    connect(close, &CBPImageButton::btn_released, this, &CSmartSpaceFloatWnd::slotBtnCloseClicked);
    row->PackStart(close);
    return row;
}

CBPBox* CSmartSpaceFloatWnd::CreateMessageRow() {
    auto* row = new CBPBox(false, false, 0, false);
    m_messageLabel = new CBPLabel(GetMessageText());
    m_messageLabel->setObjectName(QStringLiteral("smart_message"));
    // The fixed width makes the sentence wrap and leaves the rest of the 246-pixel card to the
    // picture.
    m_messageLabel->setFixedWidth(156);
    m_messageLabel->setWordWrap(true);
    row->PackStart(m_messageLabel);
    row->PackStart(new CBPImage(Res("disk_nospace.png")));
    return row;
}

CBPBox* CSmartSpaceFloatWnd::CreateButtonRow() {
    auto* row = new CBPBox(false, false, 0, false);
    row->setContentsMargins(16, 0, 16, 16);
    m_adjustButton = new CBPPushBtn(tr("One-click Adjust"), -1, 1, false);
    m_adjustButton->setObjectName(QStringLiteral("smart_adjust"));
    const QColor frame(191, 216, 255);
    const QColor blue(53, 137, 255);
    m_adjustButton->setFrmColor({frame, frame, frame, frame});
    m_adjustButton->setBgColor(
        {QColor(255, 255, 255), QColor(235, 243, 255), QColor(216, 231, 255), QColor(255, 255, 255)});
    m_adjustButton->setTextColor({blue, blue, blue, blue});
    m_adjustButton->setFixedSize(130, 26);
    m_adjustButton->SetPixelSize(12);
    connect(m_adjustButton, &CBPPushBtn::sigBtnClicked, this, &CSmartSpaceFloatWnd::slotBtnAjdustClicked);
    row->PackStart(m_adjustButton);
    row->AddSpacerItem(true);
    m_leftArrow = new CBPImageButton(Res("ic_left.png"), 4, 255);
    m_leftArrow->setObjectName(QStringLiteral("smart_left_arrow"));
    // The first page is shown at the start, so there is nothing to the left; the right arrow below
    // is enabled only from two disks on.
    m_leftArrow->setEnabled(false);
    connect(m_leftArrow, &CBPImageButton::btn_released, this, &CSmartSpaceFloatWnd::slotLArrowBtnClicked);
    row->PackStart(m_leftArrow);
    row->AddSpacing(12);
    m_rightArrow = new CBPImageButton(Res("ic_right.png"), 4, 255);
    m_rightArrow->setObjectName(QStringLiteral("smart_right_arrow"));
    m_rightArrow->setEnabled(m_disks.size() >= 2);
    connect(m_rightArrow, &CBPImageButton::btn_released, this, &CSmartSpaceFloatWnd::slotRArrowBtnClicked);
    row->PackStart(m_rightArrow);
    return row;
}

void CSmartSpaceFloatWnd::Retranslate() {
    // Rebuilds title and message for the current page, so a language change does not send the user
    // back to the first one.
    UpdateTexts();
    m_adjustButton->setText(tr("One-click Adjust"));
}

QString CSmartSpaceFloatWnd::GetTitleText() const {
    const QString title = tr("Low disk space alter");
    // With a single page the counter would say nothing, so the title stands alone.
    if (m_disks.size() < 2)
        return QStringLiteral("<font color=#263444><span style=\"font-size:12px\">%1</span></font>").arg(title);
    // The index counts from 0 and the display from 1: index 1 of three disks reads "(2/3)".
    return QStringLiteral(
               "<font color=#263444><span style=\"font-size:12px\">%1 </span></font>"
               "<font color=#e02020><span style=\"font-size:12px;font-weight:600\">(%2/%3)</span></font>")
        .arg(title, QString::number(m_pageIndex + 1), QString::number(m_disks.size()));
}

QString CSmartSpaceFloatWnd::GetMessageText() const {
    const QString sentence = tr("Free space on partition (%1) on disk %2 is low.");
    // Cut at the marker with its brackets, because the brackets are coloured along with the
    // letters and are put back by the template below.
    const QStringList parts = sentence.split(QStringLiteral("(%1)"), Qt::KeepEmptyParts, Qt::CaseSensitive);
    // Empty tells UpdateTexts to keep the label's present text.
    if (parts.size() < 2) return QString();
    QString before = parts[0];
    QString after = parts[1];
    const QString number = GetDiskNumberText();
    // A translation may name the disk before or after the partition, so the number goes into
    // whichever half holds "%2". In English that is the second half: disk 1 gives " on disk 1 is
    // low."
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
    // The index is checked before use, so an empty list yields an empty text and no out-of-range
    // access.
    if (m_pageIndex < 0 || m_pageIndex >= m_disks.size()) return QString();
    return QString::number(m_disks[m_pageIndex].diskNumber);
}

QString CSmartSpaceFloatWnd::GetPartitionLetters() const {
    if (m_pageIndex < 0 || m_pageIndex >= m_disks.size()) return QString();
    QString letters;
    for (const PartInfo& entry : m_disks[m_pageIndex].partitions) {
        // A partition without a drive letter is shown as '*'.
        const char letter = entry.driveLetter ? entry.driveLetter : '*';
        letters += QStringLiteral("%1:/").arg(QChar::fromLatin1(letter));
    }
    // Each entry adds a trailing slash and the last one is cut off: C and D give "C:/D:/" and then
    // "C:/D:". On an empty string chop does nothing.
    letters.chop(1);
    return letters;
}

void CSmartSpaceFloatWnd::UpdateTexts() {
    m_titleLabel->setText(GetTitleText());
    const QString message = GetMessageText();
    // An empty message means the translation could not be split; the text already shown is kept.
    if (!message.isEmpty()) m_messageLabel->setText(message);
}

void CSmartSpaceFloatWnd::UpdateArrows() {
    // Each arrow is enabled only while there is a page on its side, so a single page disables
    // both.
    m_rightArrow->setEnabled(m_pageIndex < m_disks.size() - 1);
    m_leftArrow->setEnabled(m_pageIndex > 0);
}

void CSmartSpaceFloatWnd::slotBtnCloseClicked(int) { emit sigUserClickClose(); }

void CSmartSpaceFloatWnd::slotBtnAjdustClicked(int) {
    // Sends the model item of the page on view, so the receiver acts on the disk the user is
    // reading about.
    if (m_pageIndex >= 0 && m_pageIndex < m_disks.size()) emit sigOneAdjustBtnClick(m_disks[m_pageIndex].item);
}

void CSmartSpaceFloatWnd::slotLArrowBtnClicked(int) {
    // The bound is checked here too, so the index stays valid even if the slot is called while the
    // arrow is disabled.
    if (m_pageIndex > 0) --m_pageIndex;
    UpdateTexts();
    UpdateArrows();
}

void CSmartSpaceFloatWnd::slotRArrowBtnClicked(int) {
    // Stops at the last page; paging does not wrap round.
    if (m_pageIndex < m_disks.size() - 1) ++m_pageIndex;
    UpdateTexts();
    UpdateArrows();
}
