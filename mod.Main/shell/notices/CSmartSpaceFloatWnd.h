// CSmartSpaceFloatWnd: the low-space alert, a small floating card that the right-hand
// operation panel places at its top-left corner, one page per disk with nearly full
// partitions. It shows the list it is given and reports "One-click Adjust" and its closing
// through signals; the panel acts on them. Owned by the panel; GUI thread.
#pragma once

#include <QVector>
#include <QWidget>

#include "CDiskPartInfo.h"

class QLabel;
class QPushButton;
struct IManagerItem;

class CSmartSpaceFloatWnd : public QWidget {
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
    QString GetTitleText() const;
    // The message for the current page; empty when the translation lacks "(%1)".
    QString GetMessageText() const;
    QString GetDiskNumberText() const;
    QString GetPartitionLetters() const;
    void UpdateTexts();
    void UpdateArrows();

    QVector<CDiskPartInfo> m_disks;
    int m_pageIndex = 0;
    QPushButton* m_adjustButton = nullptr;
    QPushButton* m_leftArrow = nullptr;
    QPushButton* m_rightArrow = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_messageLabel = nullptr;
};
