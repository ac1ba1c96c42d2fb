// The pending operation of "Initialize to GPT" (4117), "Initialize to MBR" (4116) and
// "Delete All" (4105): the disk gets the empty partition table its item in the target model
// holds, and the drive letters of the volumes it held are released. Built on the model copy
// after the controller emptied the copy's disk; undone and redone by the queue through its
// two models. Running it writes the table in one checked write (the old table stays readable
// until the new one is whole), then releases the letters; a kill between the two leaves the
// new table with letters that no volume carries any more.
#pragma once

#include <vector>

#include "CPanelPendingOperation.h"
#include "DiskTableCodes.h"
#include "DiskTableWrites.h"

namespace panelhost {

class CEmptyTablePendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CEmptyTablePendingOperation"; }
    // disk: the disk in the source model; emptied: its item in the target model.
    CEmptyTablePendingOperation(int code, IManager* source, IManager* target, IManagerItem* disk,
                                IManagerItem* emptied);
    int Execute(MomProgressCallback progress, void* user) override;

private:
    std::vector<VolumePlace> m_letters;
};

}  // namespace panelhost
