// CSmartSpaceFloatWnd: the low-space alert, a small floating card that the right-hand
// operation panel places at its top-left corner, one page per disk with nearly full
// partitions. A white card with a blue drop shadow on the widget library's shadow frame: the
// title with its page counter and a close image button, the sentence naming the disk and its
// partitions beside the disk picture, then "One-click Adjust" and the two arrow image buttons.
// It shows the list it is given and reports "One-click Adjust" and its closing through
// signals; the panel acts on them. Owned by the panel; GUI thread.
#pragma once

#include <QVector>

#include "CBPShadowWinFrm.h"
#include "CDiskPartInfo.h"

class CBPBox;
class CBPImageButton;
class CBPLabel;
class CBPPushBtn;
struct IManagerItem;

class CSmartSpaceFloatWnd : public CBPShadowWinFrm {
    Q_OBJECT
public:
    // disks: one entry per page, each holding only its low-space partitions; never empty.
    CSmartSpaceFloatWnd(const QVector<CDiskPartInfo>& disks, QWidget* parent);

    void Retranslate();
    int PageIndex() const { return m_pageIndex; }

signals:
    void sigUserClickClose();
    void sigOneAdjustBtnClick(IManagerItem* disk);

public slots:
    void slotBtnCloseClicked(int id);
    void slotBtnAjdustClicked(int id);
    void slotLArrowBtnClicked(int id);
    void slotRArrowBtnClicked(int id);

private:
    void InitLayout();
    CBPBox* CreateTitleRow();
    CBPBox* CreateMessageRow();
    CBPBox* CreateButtonRow();
    QString GetTitleText() const;
    // The message for the current page; empty when the translation lacks "(%1)".
    QString GetMessageText() const;
    QString GetDiskNumberText() const;
    QString GetPartitionLetters() const;
    void UpdateTexts();
    void UpdateArrows();

    QVector<CDiskPartInfo> m_disks;
    int m_pageIndex = 0;
    CBPPushBtn* m_adjustButton = nullptr;
    CBPImageButton* m_leftArrow = nullptr;
    CBPImageButton* m_rightArrow = nullptr;
    CBPLabel* m_titleLabel = nullptr;
    CBPLabel* m_messageLabel = nullptr;
};
