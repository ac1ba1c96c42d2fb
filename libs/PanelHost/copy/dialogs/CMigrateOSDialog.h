// CMigrateOSDialog: the disk the system moves to, on the one operation-dialog frame. It names
// the system disk and the partitions that are copied (those holding the boot manager and
// Windows), offers the other writable disks with the system disk's sector size, warns that the
// target's partitions are deleted, and refuses a disk too small for the copies laid from 1 MiB
// on. Field object name "migrateTarget" (data: the disk number); window object name
// "MigrateOSDialog". The items belong to the model given; GUI thread.
#pragma once

#include "COperationDialog.h"

class QComboBox;
struct IManager;

namespace panelhost {

class CMigrateOSDialog : public COperationDialog {
    Q_OBJECT
public:
    CMigrateOSDialog(QWidget* parent, IManager* model, IManagerItem* systemDisk);
    // The chosen disk, or null when the dialog was cancelled.
    IManagerItem* Run();

    static bool IsTargetFor(IManagerItem* disk, IManagerItem* systemDisk);

private:
    QString Check() const;
    IManagerItem* Selected() const;

    IManagerItem* m_systemDisk;
    QComboBox* m_target = nullptr;
    std::vector<IManagerItem*> m_disks;
};

}  // namespace panelhost
