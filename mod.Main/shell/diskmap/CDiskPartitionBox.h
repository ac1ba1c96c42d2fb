// CDiskPartitionBox: one row of the disk map: the disk head at the left (icon, "Disk n",
// the kind of disk, its size, and what is wrong with it when the model could not use its
// table), a separator, and one partition box per partition or usable unallocated region,
// as wide as its share of the disk (MapLayout: proportional, at least the minimum). A
// second form shows one dynamic volume (no window builds it). Built from a snapshot copy
// of the disk and never refreshed; the map owns the row and replaces it on every rebuild;
// the boxes are the row's children. Presses on the row outside the boxes select the disk.
// GUI thread only.
//
// Decided here: the head stays at the left edge of the map's view, whole, while the map scrolls
// sideways (the boxes pass under it); it is as wide as its longest line needs, from kHeadWidth up to
// kHeadMaxWidth (the map gives every row the widest head of all, so the boxes line up); a
// title, kind or red note on what reading the table found longer than that is cut, with an
// ellipsis, measured in the font it is drawn in (the row's fixed height leaves the note one
// line; the head's tip holds it whole); why a disk cannot be opened is said whole, wrapped,
// where its boxes would be, since it has none. A
// row knows its regions (and so its widths) at once, but makes a box
// widget only when it is first needed: when it comes into view (the row's area is resized
// or the map scrolls), or when anyone asks for it. A map of many large disks thus costs
// boxes only for what is on screen.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "CBPStateWidget.h"
#include "CDiskPartInfo.h"
#include "DeviceModel.h"
#include "LdmVolumeRecord.h"

class CBPLabel;
class CPartitionBox;

class CDiskPartitionBox : public CBPStateWidget {
    Q_OBJECT
public:
    // A disk row (a null record gives an empty row).
    CDiskPartitionBox(const CDiskPartInfo* disk, bool interactive, bool response, QWidget* parent);
    // A row standing for one dynamic volume.
    CDiskPartitionBox(IManagerItem* volumeItem, bool response, QWidget* parent);
    ~CDiskPartitionBox() override;

    CDiskPartInfo* GetDiskInfo() { return &m_disk; }
    // The boxes (those not made yet are made now), and the boxes made so far.
    QList<CPartitionBox*> GetPartitionBoxes() const;
    QList<CPartitionBox*> GetMadeBoxes() const;
    void EnsurePartitionBoxes() const;
    // Makes the boxes that are in view now.
    void MakeBoxesInView();
    CPartitionBox* FindPartitionBox(IManagerItem* item) const;
    CPartitionBox* FindPartitionBoxAt(int64_t position) const;
    void HideLowSpaceTips(bool show);
    bool IsVolumeRow() const { return m_volumeItem && m_volumeRecord; }

    void SelectPartition(IManagerItem* item);
    void SelectPartitionAt(int64_t position);
    void SetDiskInfo(const CDiskPartInfo* disk);
    PartInfo* GetPartitionInfo(IManagerItem* item) const;
    void SetPartitionCheckMode(IManagerItem* item, bool on);
    void SetPartitionCheckEnabled(IManagerItem* item, bool on);
    void SetPartitionChecked(IManagerItem* item, bool on);
    void ClearSelection();
    void UpdateKindText(CDiskPartInfo disk);

    // The head's texts as shown (elided) and whole.
    QString GetTitleText() const;
    QString GetKindText() const;
    QString GetSizeText() const;
    QString GetStateText() const;
    // The note where the boxes would be: why a disk that cannot be opened shows none (empty
    // for any other row).
    QString GetAreaNoteText() const;
    QString GetFullKindText() const { return m_fullKind; }
    // The head's width its whole texts need (kHeadWidth to kHeadMaxWidth), and the width set.
    int PreferredHeadWidth() const;
    void SetHeadWidth(int width);
    // Keeps the head (with its separator) `offset` pixels right of its place, over the boxes:
    // the map pins every row's head to the left edge of its view while it scrolls sideways.
    void PinHead(int offset);
    // The width left to the boxes, and their widths there.
    QVector<int> GetBoxWidths() const;
    // Clicks the item as the user would (model selection, then sigItemClicked).
    void OnItemClicked(IManagerItem* item, bool isDisk);

signals:
    void sigContextMenuRequested(const QPoint& pos);
    void sigItemClicked(IManagerItem* pItem, bool bDiskItem);
    void sigPartItemChecked(IManagerItem* pItem, bool bChecked);
    void sigPartItemDblClicked(IManagerItem* pItem);
    void sigOneClickAdjusted(IManagerItem* pItem);

private slots:
    void slotPartClicked(CPartitionBox* pObj);
    void slotDblClicked(CPartitionBox* pObj);
    void slotPartChecked(CPartitionBox* pObj, bool bChecked);
    void slotContextMenuRequested(const QPoint& pos);
    void slotOneClickAdjusted(CPartitionBox* pObj);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class BoxArea;

    void InitRow();
    QWidget* CreateHead();
    QString MakeTitle() const;
    QString MakeKind() const;
    QString MakeSize() const;
    void CollectBoxEntries();
    void MakePartitionBoxes(const QVector<int>& indexes);
    CPartitionBox* BoxAt(int index) const;
    void ElideHead();
    void PlaceHead();

    QString m_fullKind;
    QString m_fullTitle;
    QString m_fullState;
    bool m_unusableTable = false;
    bool m_openFailure = false;  // the disk's image could not be opened
    QWidget* m_head = nullptr;
    QWidget* m_pin = nullptr;       // the head and its separator, placed over the row by PlaceHead
    QWidget* m_headSlot = nullptr;  // the room the row's layout keeps for them
    int m_headOffset = 0;
    QWidget* m_headTexts = nullptr;  // the head's column of texts beside the icon
    int m_headIconWidth = 0;
    CBPLabel* m_titleLabel = nullptr;
    CBPLabel* m_kindLabel = nullptr;
    CBPLabel* m_sizeLabel = nullptr;
    CBPLabel* m_stateLabel = nullptr;
    bool m_interactive = false;
    QVector<CPartitionBox*> m_boxes;  // one per region; null until made
    QVector<PartInfo> m_boxEntries;   // the regions that get a box, in order
    int m_madeCount = 0;
    CDiskPartInfo m_disk;
    IManagerItem* m_volumeItem = nullptr;
    std::unique_ptr<LdmVolumeRecord> m_volumeRecord;
    BoxArea* m_area = nullptr;
};
