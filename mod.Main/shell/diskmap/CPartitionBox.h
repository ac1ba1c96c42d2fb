// CPartitionBox: one box of a disk-map row. It stands for a partition, a usable
// unallocated region, or one member of a dynamic volume, and shows a used-space bar
// coloured by kind (PartColorTable), the drive letter, the name with the file system
// (elided to the box, with a tool tip holding the details while it is cut) and the size.
// Built complete from one snapshot copy and never refreshed; its row owns it. Clicks,
// double clicks and check changes leave as signals carrying the box. GUI thread only.
//
// The box has no child widgets (a map can hold thousands of boxes): the texts it shows are
// computed when it is built or resized (the name elided to the box less 30 px in the UI
// language's font at 13 px) and paintEvent only draws them, with the bar, in the fonts
// and colours of the program's label styles. The check box is made when check mode is
// first switched on.
//
// Decided here, where the description leaves it open or is at fault:
//  - the file-system text is computed once, when the box is built (computing it can read
//    the partition and change the model), and reused on every resize;
//  - a selected box is drawn with a visible frame (the state colour of a pressed box) and
//    a hovered one with the hover colour, so the selection can be seen in the map;
//  - the object name uses "*" for a partition without drive letter, and the property
//    "itemKey" ("<disk>:<start sector>") names the box uniquely;
//  - disk-supplied texts (labels) are shown as plain text, in labels and tool tips;
//  - the tool tip is built when it is asked for, from what the box shows then (the same
//    text as building it on every resize).
#pragma once

#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QString>

#include <cstdint>

#include "CBPStateWidget.h"
#include "PartInfo.h"
#include "shell/legend/PartColorTable.h"

class CBPCheckBox;

class CPartitionBox : public CBPStateWidget {
    Q_OBJECT
public:
    CPartitionBox(const PartInfo* info, bool volumeSize, QWidget* parent, bool interactive);
    ~CPartitionBox() override;

    PartInfo* GetPartInfo() { return &m_info; }
    const PartInfo* GetPartInfo() const { return &m_info; }
    void SetCheckMode(bool on);
    bool IsCheckMode() const { return m_checkMode; }
    void SetChecked(bool on);
    void SetCheckEnabled(bool on);
    void SetLayoutMargins(int left, int top, int right, int bottom);
    void ShowLowSpaceTip(bool show);
    void RefreshNameText();
    int64_t GetSize(bool volume) const;
    int64_t GetUsedSize() const;

    // What the box shows (for the row, the map and tests).
    QString GetNameText() const;
    QString GetShownNameText() const;
    QString GetLetterText() const;
    QString GetSizeText() const;
    // The tool tip: the details while the name is cut (and the box has room), else empty.
    QString GetToolTipText() const;
    // Where the bar and the two text lines are drawn.
    QRect GetBarRect() const;
    QRect GetNameLineRect() const;
    QRect GetSizeLineRect() const;
    bool IsNameElided() const { return m_nameElided; }
    bool HasRoom() const { return m_hasRoom; }
    PartColors GetStateColors() const;
    QString GetItemKey() const;
    // Names the region after what is wrong with its disk (space of a table the model could
    // not use is not free space).
    void ShowDiskState(const QString& state);
    // The low-space tip window placed on the box, when it has one.
    void SetLowSpaceTip(QWidget* tip);
    QWidget* GetLowSpaceTip() const { return m_lowSpaceTip; }

    static QString ItemKeyOf(const PartInfo& info);

signals:
    void sigClick(CPartitionBox* pThis);
    void sigDblClicked(CPartitionBox* pThis);
    void sigChecked(CPartitionBox* pThis, bool bChecked);
    void sigOneClickAdjusted(CPartitionBox* pThis);

private slots:
    void slotStateChanged(int state);
    void slotOneClickAdjusted();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetPartInfo(const PartInfo* info);
    void InitUI();
    void SetNameText(const QString& text);
    QString GetDynamicSuffix() const;
    void PaintBar(QPainter& painter, const QRect& bar);
    void CreateAdjustButton();
    void PlaceCheckBox();

    int64_t m_used = 0;
    int64_t m_total = 0;
    QString m_fullName;
    PartInfo m_info;
    bool m_checkMode = false;
    QPointer<QWidget> m_lowSpaceTip;
    QMargins m_margins{8, 12, 8, 0};
    QString m_shownName;
    CBPCheckBox* m_checkBox = nullptr;
    bool m_volumeSize = false;
    bool m_nameElided = true;
    bool m_hasRoom = true;
    bool m_interactive = false;
    bool m_hasVolumeRecord = false;
    int64_t m_volumeSizeBytes = 0;
    QString m_fileSystemText;  // computed once
    int m_fullNameWidth = -1;  // the full name's width in the measuring font
};
