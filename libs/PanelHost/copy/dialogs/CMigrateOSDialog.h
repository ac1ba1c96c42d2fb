// CMigrateOSDialog: the disk the system moves to, on the one operation-dialog frame. It names
// the system disk and the partitions that are copied (those holding the boot manager and
// Windows), offers the other writable disks with the system disk's sector size (first chosen:
// the first that holds no partition, shows no lost file system (LostFileSystems) and takes the
// copies as they are; else the first one), says which partition style the chosen disk gets (the
// system disk's; text object name "migrateStyle"), warns that the target's partitions are
// deleted, and refuses a disk too small for the copies laid from 1 MiB on even with their file
// systems shrunk as far as the resizer can (asked once, only when a smaller disk is chosen), or
// one whose table, as the plan would lay it, could not be written (planned once per disk).
// Field object name "migrateTarget" (data: the disk number); window object name
// "MigrateOSDialog". The items belong to the model given; GUI thread.
#pragma once

#include <QHash>

#include "COperationDialog.h"
#include "SmallerLayout.h"

class QComboBox;
class QLabel;
struct IManager;

namespace panelhost {

class CMigrateOSDialog : public COperationDialog {
    Q_OBJECT
public:
    CMigrateOSDialog(QWidget* parent, IManager* model, IManagerItem* systemDisk);
    // The chosen disk, or null when the dialog was cancelled.
    IManagerItem* Run();

    static bool IsTargetFor(IManagerItem* disk, IManagerItem* systemDisk);
    // The least bytes of each system partition, for PlanMigration (empty: not asked, no shrink).
    std::vector<int64_t> LeastBytes() const { return m_least.bytes; }

private:
    QString Check() const;
    // The system partitions fit on the disk from 1 MiB on without shrinking.
    bool FitsAsTheyAre(IManagerItem* target) const;
    IManagerItem* Selected() const;
    // Says which partition style the chosen disk gets.
    void DescribeStyle();

    IManager* m_model;
    IManagerItem* m_systemDisk;
    QComboBox* m_target = nullptr;
    QLabel* m_style = nullptr;
    std::vector<IManagerItem*> m_disks;
    mutable LeastSizes m_least;
    mutable bool m_leastAsked = false;
    mutable QHash<int, QString> m_planRefusal;  // the plan's, by the target's disk number
};

}  // namespace panelhost
