// CCloneDialog: what to clone and where, on the one operation-dialog frame. The user picks
// the kind (a partition into unallocated space, or a whole disk onto another disk), the source
// and the target, and for a partition the size of the copy (from the source's size, or its least
// size where the space is smaller, up to the whole space; the copy's file system is shrunk or
// grown to fill it). Started on an item (context menu, operation
// panel), the kind and source are that item's and are fixed; from the tool bar everything is
// chosen here, starting from the selected item when it can be cloned.
// Decided here:
//  - sources: allocated partitions of online disks; disks with a partition table and at least
//    one partition. Targets: unallocated space of a writable basic disk (1 MiB or more), or a
//    writable disk other than the source that holds neither the boot manager nor Windows;
//    always with the source's sector size;
//  - a partition into less room than its size is copied shrunk (the copy engine shrinks a staged
//    copy): the size goes down to its file system's least size as the resizer answers it (asked
//    once per source), and a space smaller than that is refused in words; a disk too small for the source's partitions
//    at their places takes them in order, shrunk (SmallerLayout): it is refused only where they do not fit even with
//    their file systems shrunk as far as the resizer can (asked once per source disk), and where
//    the table the plan gives the target could not be written (planned once per pair of disks);
//  - a disk target's partitions are all deleted: a warning says so; the target first chosen is
//    the first disk that holds no partition, where one is offered (else the first target);
//  - a FAT copy is only made larger than its source where its file system can be grown here
//    (FatGrowRule for FAT32, the resizer's limit for FAT16): otherwise the size is held at what
//    it can reach and a note says why; a FAT32 size the resizer would refuse (under 257 MiB) is
//    refused with its reason.
// Field object names, for answerers: "cloneKind" (data "partition" or "disk"), "cloneSource"
// and "cloneTarget" (data: KeyOf of the item), "sizeMiB". Window object name "CloneDialog".
// The items belong to the model given; it must outlive the dialog. GUI thread.
#pragma once

#include <QHash>
#include <QString>

#include <cstdint>

#include "COperationDialog.h"
#include "SmallerLayout.h"

class QComboBox;
class QLabel;
class QSpinBox;
struct IManager;

namespace panelhost {

class CCloneDialog : public COperationDialog {
    Q_OBJECT
public:
    struct Choice {
        bool wholeDisk = false;
        IManagerItem* source = nullptr;
        IManagerItem* target = nullptr;
        int64_t sizeMiB = 0;              // a partition's copy
        std::vector<int64_t> leastBytes;  // a disk's: its partitions' least sizes, when they were asked
    };

    // preset: the partition or disk the clone was started on, or null.
    CCloneDialog(QWidget* parent, IManager* model, IManagerItem* preset, bool fixedPreset);

    bool Run(Choice* choice);

    // "<disk>" for a disk, "<disk>:<first sector>" for a partition or unallocated space.
    static QString KeyOf(IManagerItem* item);
    static bool IsSource(IManagerItem* item, bool wholeDisk);
    static bool IsTargetFor(IManagerItem* target, IManagerItem* source, bool wholeDisk);

private:
    // The most the source's file system can be grown to here, up to wanted (bytes); sets
    // m_growRefusal when that is less.
    int64_t GrowReach(IManagerItem* source, int64_t wanted);
    // The least bytes a partition's copy can take (LeastSizesOf, asked once per source).
    int64_t LeastOf(IManagerItem* source) const;
    // Why the source disk's partitions do not fit on the target even shrunk; empty when they do.
    QString DiskRoomRefusal(IManagerItem* source, IManagerItem* target) const;
    bool WholeDisk() const;
    IManagerItem* Selected(QComboBox* box) const;
    void FillSources(IManagerItem* preferred);
    void FillTargets();
    void UpdateSize();
    QString Check() const;

    IManager* m_model;
    QComboBox* m_kind = nullptr;
    QComboBox* m_source = nullptr;
    QComboBox* m_target = nullptr;
    QSpinBox* m_size = nullptr;
    QLabel* m_warning = nullptr;
    QLabel* m_growNote = nullptr;
    QString m_growRefusal;  // why the copy's file system cannot grow past m_size's maximum
    QHash<QString, IManagerItem*> m_items;
    mutable QHash<QString, LeastSizes> m_least;     // by the source disk's or partition's key
    mutable QHash<QString, QString> m_planRefusal;  // a disk clone's plan: by "<source>><target>"
};

}  // namespace panelhost
