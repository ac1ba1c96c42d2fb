/*
 * Builds a small card that states how many empty disks were found and offers a Details and a close
 * button. InitLayout must follow construction: it asks the disk guide for the count first and
 * gives up when there is none, so a card is laid out only when it has something to say. The text
 * is computed by one method that serves both the first build and a later language change. Clicks
 * leave the card as signals, and it neither hides nor deletes itself.
 */
#include "shell/notices/CNewDiskFloatWnd.h"

#include <QSpacerItem>
#include <QVBoxLayout>

#include <vector>

#include "CBPBox.h"
#include "CBPImage.h"
#include "CBPImageButton.h"
#include "CBPLabel.h"
#include "CBPPushBtn.h"
#include "EmptyDiskGuide.h"
#include "Util.h"

CNewDiskFloatWnd::CNewDiskFloatWnd(QWidget* parent) : CBPShadowWinFrm(4.0, 4.0, 4, QColor(255, 255, 255, 240), parent) {
    setObjectName(QStringLiteral("new_disk_float_wnd"));
}

bool CNewDiskFloatWnd::InitLayout() {
    CBPBox* header = CreateHeader();
    // The header comes first because it alone can fail; at this point no layout has been installed
    // and no other child created.
    if (!header) return false;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    // The expanding spacer takes up the spare height, which keeps the header at the top and the
    // button row at the bottom of the fixed-size card.
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Expanding));
    layout->addWidget(CreateButtonRow(), 0, Qt::AlignBottom);
    InitShadow(0.0, 2.0, 16.0, QColor(53, 137, 255, 76));
    setFixedSize(246, 94);
    return true;
}

CBPBox* CNewDiskFloatWnd::CreateHeader() {
    const QString text = GetNewDiskText();
    if (text.isEmpty()) return nullptr;
    auto* header = new CBPBox(false, false, 0, false);
    header->SetBorderWidth(19, 7, 16, 0);
    m_textLabel = new CBPLabel(text);
    m_textLabel->setObjectName(QStringLiteral("new_disk_text"));
    header->PackStart(m_textLabel, false, false, 0);
    header->AddSpacerItem(true);
    auto* close = new CBPImageButton(Util::getResFullPath(QStringLiteral("../res/closefloat.png")),
                                     Util::getResFullPath(QStringLiteral("../res/closefloat_hov.png")),
                                     Util::getResFullPath(QStringLiteral("../res/closefloat_pre.png")),
                                     Util::getResFullPath(QStringLiteral("../res/closefloat_dis.png")), 255);
    close->setObjectName(QStringLiteral("new_disk_close"));
    close->setToolTip(tr("Close"));
    // Signal to signal: the id given to the button's constructor, 255, travels on unchanged to the
    // owner.
    connect(close, &CBPImageButton::btn_released, this, &CNewDiskFloatWnd::sigUserClickClose);
    header->PackStart(close, false, false, 0);
    return header;
}

CBPBox* CNewDiskFloatWnd::CreateButtonRow() {
    auto* row = new CBPBox(false, false, 0, false);
    row->setContentsMargins(16, 0, 24, 16);
    m_detailButton = new CBPPushBtn(tr("Details"), -1, 1, false);
    m_detailButton->setObjectName(QStringLiteral("new_disk_details"));
    m_detailButton->setFrmColor({QColor(191, 216, 255)});
    m_detailButton->setBgColor(
        {QColor(255, 255, 255), QColor(235, 243, 255), QColor(216, 231, 255), QColor(255, 255, 255)});
    m_detailButton->setTextColor({QColor(53, 137, 255)});
    m_detailButton->setFixedSize(130, 26);
    m_detailButton->SetPixelSize(12);
    connect(m_detailButton, &CBPPushBtn::sigBtnClicked, this, &CNewDiskFloatWnd::sigDetailBtnClicked);
    row->PackStart(m_detailButton, false, false, 0, Qt::AlignBottom);
    row->AddSpacerItem(true);
    row->PackStart(new CBPImage(Util::getResFullPath(QStringLiteral("../res/disk_notice.png"))), false, false, 0,
                   Qt::AlignBottom);
    return row;
}

void CNewDiskFloatWnd::Retranslate() {
    // Both members are null until InitLayout has succeeded, so a language change before that does
    // nothing.
    if (m_detailButton) m_detailButton->setText(tr("Details"));
    if (m_textLabel) {
        const QString text = GetNewDiskText();
        // If the empty disks have gone meanwhile, the old text stays instead of leaving a blank
        // card; removing the card is the owner's decision.
        if (!text.isEmpty()) m_textLabel->setText(text);
    }
}

QString CNewDiskFloatWnd::GetNewDiskText() {
    std::vector<IManagerItem*> disks;
    CEmptyDiskGuide guide;
    // The guide is asked anew on each call, so the count may differ from the one shown before.
    if (!guide.HasEmptyDisk(disks)) return QString();
    const int count = static_cast<int>(disks.size());
    const QString pattern = count < 2 ? tr("%1 New Disk Found") : tr("%1 New Disks Found");
    // Cutting at the marker lets the number have its own colour. "%1 New Disks Found" gives an
    // empty first part and " New Disks Found" as the second.
    const QStringList parts = pattern.split(QStringLiteral("%1"), Qt::KeepEmptyParts, Qt::CaseSensitive);
    // A translation without the marker cannot be split, so it is shown as it stands, without
    // number or colours.
    if (parts.size() < 2) return pattern;
    const QString number = QString::number(count);
    // Number first, as in the English text: with 3 disks, "3 " is blue and the remaining words are
    // dark. The two-argument arg() fills both places in one pass, so a percent sign in the
    // translated words is not taken for a marker.
    if (pattern.startsWith(QStringLiteral("%1")))
        return QStringLiteral(
                   "<font color=#3589ff><span style=\"font-size:12px\">%1 </span></font>"
                   "<font color=#263444><span style=\"font-size:12px;\">%2</span></font>")
            .arg(number, parts[1]);
    // Languages that put the number last get two spans in the opposite order.
    if (pattern.endsWith(QStringLiteral("%1")))
        return QStringLiteral(
                   "<font color=#263444><span style=\"font-size:12px;\">%1</span></font>"
                   "<font color=#3589ff><span style=\"font-size:12px\">%2</span></font>")
            .arg(parts[0], number);
    // The number stands inside the sentence, so dark words surround it on both sides.
    return QStringLiteral(
               "<font color=#263444><span style=\"font-size:12px\">%1</span></font>"
               "<font color=#3589ff><span style=\"font-size:12px\">%2</span></font>"
               "<font color=#263444><span style=\"font-size:12px\">%3</span></font>")
        .arg(parts[0], number, parts[1]);
}
