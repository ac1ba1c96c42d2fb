// Operation codes of the disk-table operations (the catalogue's names in brackets).
#pragma once

namespace panelhost {

enum DiskTableCode : int {
    kOpCodeDeleteAll = 4105,   // "Delete All"
    kOpCodeRebuildMbr = 4114,  // "Rebuild MBR"
    kOpCodeInitMbr = 4116,     // "Initialize To MBR Disk"
    kOpCodeInitGpt = 4117,     // "Initialize To GPT Disk"
    kOpCodeToLogical = 4120,   // "Convert to Logical"
    kOpCodeToPrimary = 4121,   // "Convert to Primary"
};

}  // namespace panelhost
