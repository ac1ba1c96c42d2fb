/*
 * Puts the emptied table of the target model's disk onto the real disk and then frees the drive
 * letters. The letters are gathered at construction from the source model's disk, because the
 * emptied item no longer has the volumes that carried them.
 */
#include "CEmptyTablePendingOperation.h"

#include "ItemFacts.h"

namespace panelhost {

namespace {
const char* NameOf(int code) {
    switch (code) {
    case kOpCodeInitMbr:
        return "Initialize To MBR Disk";
    case kOpCodeInitGpt:
        return "Initialize To GPT Disk";
    default:
        return "Delete All";
    }
}
}  // namespace

CEmptyTablePendingOperation::CEmptyTablePendingOperation(int code, IManager* source, IManager* target,
                                                         IManagerItem* disk, IManagerItem* emptied)
    : CPanelPendingOperation(code, source, target, disk, emptied), m_letters(LetteredVolumesOf(disk)) {
    const std::string number = std::to_string(DiskNumberOf(disk));
    std::string description;
    if (code == kOpCodeInitMbr)
        description = "Initialize disk " + number + " to MBR";
    else if (code == kOpCodeInitGpt)
        description = "Initialize disk " + number + " to GPT";
    else
        description = "Delete all partitions of disk " + number;
    SetText(NameOf(code), description);
}

int CEmptyTablePendingOperation::Execute(MomProgressCallback, void*) {
    const int result = WriteDiskTable(m_affectedItem);
    // A failed write returns its code with the letters untouched, since the old volumes may still
    // be there to use them.
    if (result == 0) ReleaseLetters(m_letters);
    return result;
}

}  // namespace panelhost
