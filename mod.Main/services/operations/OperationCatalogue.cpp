// The operation catalogue: for every operation controller its icon, label, index, usage
// event and description, and for every pending-operation code its name.
#include <QCoreApplication>

#include "HubState.h"
#include "PendingOperation.h"
#include "Util.h"

namespace {

// Turns constant tables into lookup maps held by the hub object, then answers questions about
// controllers and pending operations from those maps. The two Build calls fill the maps and must
// come before the lookups, which until then find nothing. Filling and map lookups take the same
// hub mutex, so a reader on another thread does not meet a half-filled map. Descriptions are the
// exception: they are read straight from the constant rows and translated on each request. Without
// a hub the fills do nothing and the lookups return an empty text or -1.
struct ControllerRow {
    int index;
    const char* name;
    const char* icon;
    const char* label;
    const char* clickEvent;
    const char* description;  // null: none
};

// Rows in the order the tables are filled.
const ControllerRow kControllers[] = {
    {2, "21_CChangeLetterController", "../res/ic_letter.png", "Change Drive Letter", "Click_ChangeDriveLetter",
     QT_TRANSLATE_NOOP("CUIPublic", "Change partition drive letter")},
    {3, "25_CCheckPartitionController", "../res/ic_check.png", "Check File System", "Click_CheckFileSystem",
     QT_TRANSLATE_NOOP("CUIPublic", "Check file system error")},
    {4, "16_CConvDMController", "../res/ic_basic.png", "Convert to Basic", "Click_ConvertToBasic",
     QT_TRANSLATE_NOOP("CUIPublic", "Convert dynamic disk to basic disk")},
    {5, "14_ConvertPrimary2LogicalController", "../res/ic_logical.png", "Convert to Logical", "Click_ConvertToLogical",
     QT_TRANSLATE_NOOP("CUIPublic", "Convert primary partition to logical partition")},
    {6, "13_ConvertLogical2PrimaryController", "../res/ic_logical.png", "Convert to Primary", "Click_ConvertToPrimary",
     QT_TRANSLATE_NOOP("CUIPublic", "Convert logical partition to primary partition")},
    {7, "02_CCloneController", "../res/ic_clone.png", "Clone", "Click_Clone",
     QT_TRANSLATE_NOOP("CUIPublic", "Clone partition or disk")},
    {8, "07_CCreateController", "../res/ic_create.png", "Create", "Click_Create",
     QT_TRANSLATE_NOOP("CUIPublic", "Create partition or volume")},
    {9, "06_CDelAllPartitionController", "../res/ic_delete.png", "Delete All", "Click_DeleteAll",
     QT_TRANSLATE_NOOP("CUIPublic", "Delete all partitions on the selected disk")},
    {10, "05_CDeletePartitionController", "../res/ic_delete.png", "Delete", "Click_Delete",
     QT_TRANSLATE_NOOP("CUIPublic", "Delete the selected partition/volume")},
    {11, "CDiscardAllChangesController", "../res/", "Discard", "Click_Refresh", nullptr},
    {12, "32_CDiskPropertiesController", "../res/ic_property.png", "Properties", "Click_Properties",
     QT_TRANSLATE_NOOP("CUIPublic", "View disk properties")},
    {13, "27_CDiskSurfaceTestController", "../res/ic_surface.png", "Surface Test", "Click_SurfaceTest",
     QT_TRANSLATE_NOOP("CUIPublic", "Check bad sector on the disk")},
    {14, "26_CPartSurfaceTestController", "../res/ic_surface.png", "Surface Test", "Click_SurfaceTest",
     QT_TRANSLATE_NOOP("CUIPublic", "Check bad sector on the partition/volume")},
    {15, "30_CExplorePartitionController", "../res/ic_explore.png", "Explorer", "Click_Explore",
     QT_TRANSLATE_NOOP("CUIPublic", "Explore the selected partition contents")},
    {16, "04_CFormatPartitionController", "../res/ic_format.png", "Format", "Click_Format",
     QT_TRANSLATE_NOOP("CUIPublic", "Format the selected partition/volume")},
    {17, "28_CHidePartitionController", "../res/ic_hide.png", "Hide", "Click_Hide",
     QT_TRANSLATE_NOOP("CUIPublic", "Hide the selected partition")},
    {18, "19_CInitToGPTController", "../res/ic_initialize.png", "Initialize to GPT", "Click_InitToGPT",
     QT_TRANSLATE_NOOP("CUIPublic", "Initialize the current disk to GPT")},
    {19, "18_CInitToMBRController", "../res/ic_initialize.png", "Initialize to MBR", "Click_InitToMBR",
     QT_TRANSLATE_NOOP("CUIPublic", "Initialize the current disk to MBR")},
    {20, "03_MergePartitionController", "../res/ic_merge.png", "Merge", "Click_Merge",
     QT_TRANSLATE_NOOP("CUIPublic", "Merge adjacent partitions")},
    {21, "010_CMoveResizeController", "../res/ic_resize.png", "Move/Resize", "Click_Resize",
     QT_TRANSLATE_NOOP("CUIPublic", "Resize/move the selected partition/volume")},
    {22, "20_CPartitionLabelController", "../res/ic_label.png", "Change Label", "Click_ChangeLabel",
     QT_TRANSLATE_NOOP("CUIPublic", "Create or change the selected partition label")},
    {23, "31_CPartitionPropertiesController", "../res/ic_property.png", "Properties", "Click_Properties",
     QT_TRANSLATE_NOOP("CUIPublic", "View partition/volume properties")},
    {24, "23_CRebuildMBRController", "../res/ic_mbr.png", "Rebuild MBR", "Click_RebuildMBR",
     QT_TRANSLATE_NOOP("CUIPublic", "Rebuild disk MBR")},
    {25, "22_RepairRaid5Controller", "../res/ic_repair.png", "Repair RAID5", "Click_RepaireRAID5",
     QT_TRANSLATE_NOOP("CUIPublic", "Repair damaged RAID-5 volume")},
    {26, "24_CSetActiveController", "../res/ic_setactive.png", "Set Active", "Click_SetActive",
     QT_TRANSLATE_NOOP("CUIPublic", "Set the selected partition as active partition")},
    {27, "CMigrateOSController", "../res/ic_migrateos.png", "Migrate OS", "Click_MigrateOS",
     QT_TRANSLATE_NOOP("CUIPublic", "Migrate OS to new disk")},
    {28, "29_CUnhidePartitionController", "../res/ic_unhide.png", "Unhide", "Click_Unhide",
     QT_TRANSLATE_NOOP("CUIPublic", "Show the selected partition")},
    {29, "12_CWipeDiskController", "../res/ic_wipe.png", "Wipe Data", "Click_Wipe",
     QT_TRANSLATE_NOOP("CUIPublic", "Wipe all data on the selected disk")},
    {30, "11_CWipePartitionController", "../res/ic_wipe.png", "Wipe Data", "Click_Wipe",
     QT_TRANSLATE_NOOP("CUIPublic", "Wipe all data on the selected partition")},
    {31, "09_CConvGPT2MBRController", "../res/ic_convert.png", "Convert to MBR", "Click_ConvertToMBR",
     QT_TRANSLATE_NOOP("CUIPublic", "Convert GPT disk to MBR disk")},
    {32, "08_CConvMBR2GPTController", "../res/ic_convert.png", "Convert to GPT", "Click_ConvertToGPT",
     QT_TRANSLATE_NOOP("CUIPublic", "Convert MBR disk to GPT disk")},
    {33, "10_CPartAlignController", "../res/ic_4k.png", "4K Alignment", "Click_PatitionAlign",
     QT_TRANSLATE_NOOP("CUIPublic", "Align file system and physical sector location to optimize disk performance")},
    {34, "17_CConvert2DynamicController", "../res/ic_dynamic.png", "Convert to Dynamic", "Click_ConvertToDynamic",
     QT_TRANSLATE_NOOP("CUIPublic", "Convert the current disk to dynamic disk")},
    {35, "15_CConvertPartitionController", "../res/ic_nfts.png", "Convert to NTFS", "Click_ConvertPartition",
     QT_TRANSLATE_NOOP("CUIPublic", "Convert partition file system to NTFS")},
    {36, "011_CAllocateController", "../res/ic_allocatespace.png", "Allocate Space", "Click_AllocateSpace",
     QT_TRANSLATE_NOOP("CUIPublic", "Allocate space to other partition")},
    {37, "009_CAdjustDiskLayoutController", "../res/ic_allocatespace.png", "Adjust disk layout",
     "Click_AdjustDiskLayout", nullptr},
};

// Usage events of controllers the display and index tables do not hold.
const std::pair<const char*, const char*> kExtraClickEvents[] = {
    {"CUndoLastChangeController", "Click_Undo"},
    {"CRedoLastChangeController", "Click_Redo"},
    {"CApplyChangesController", "Click_Execute"},
};

// Codes need not be contiguous: 4108 and 4142 have no row, so their lookup gives an empty text.
// Several codes share a name, such as 4102 and 4122, both "Delete", so a name cannot be turned
// back into its code. The texts are plain literals, not marked for translation.
const std::pair<int, const char*> kOperationNames[] = {
    {4097, "Create"},
    {4098, "Format"},
    {4099, "Set Active"},
    {4100, "Move/Resize"},
    {4101, "Hide"},
    {4102, "Delete"},
    {4103, "Change Label"},
    {4104, "Change Drive Letter"},
    {4105, "Delete All"},
    {4106, "Clone Partition"},
    {4107, "Clone Disk"},
    {4109, "Clone disk initialization"},
    {4110, "Clone disk finalization"},
    {4111, "Convert to NTFS"},
    {4112, "Clone Volume"},
    {4113, "Wipe Data"},
    {4114, "Rebuild MBR"},
    {4115, "Convert to Basic disk"},
    {4116, "Initialize To MBR Disk"},
    {4117, "Initialize To GPT Disk"},
    {4118, "Recovery Partitions(single)"},
    {4119, "Recovery Partitions"},
    {4120, "Convert to Logical"},
    {4121, "Convert to Primary"},
    {4122, "Delete"},
    {4123, "Merge"},
    {4124, "Move/Resize volume"},
    {4125, "Repair RAID5"},
    {4126, "Convert to Dynamic"},
    {4127, "Move/Resize volume"},
    {4128, "Migrate OS"},
    {4129, "Convert to GPT"},
    {4130, "Convert to MBR"},
    {4131, "Align Disk"},
    {4132, "Create Volume"},
    {4133, "Create Volume"},
    {4134, "Format Volume"},
    {4135, "Delete Volume"},
    {4136, "Delete All Volume"},
    {4137, "Initialize Disk to MigrateOS"},
    {4138, "Convert MigrateOS to BootMode"},
    {4139, "Smart Move/Resize"},
    {4140, "AllocateSpace"},
    {4141, "Quick Partition"},
    {4143, "Adjust disk layout"},
};

}  // namespace

// Fills the icon, label, index and operation-name maps, but not the usage events, which
// BuildClickEventTable fills. Until this has run, GetApplicableControllers returns empty lists,
// because it skips a controller whose icon text is empty.
void CUIPublic::BuildControllerTables() {
    if (CUIPublic* hub = Instance()) hub->FillControllerTables();
}

// Builds the display and index maps from the same rows, so a controller found in one is also in
// the other. For example, "21_CChangeLetterController" gets the resolved path of
// "../res/ic_letter.png" with "Change Drive Letter" in the display map, and 2 in the index map.
void CUIPublic::FillControllerTables() {
    // Held for the whole fill, since the maps are briefly empty after the clears below. The mutex
    // is not recursive, so nothing called under it may come back to a lookup that locks it.
    std::lock_guard<std::mutex> guard(m_stateLock);
    Catalogue& c = *m_catalogue;
    // Clearing first makes a repeated build start from the rows alone. The operation names are not
    // cleared; a repeat just assigns the same codes again.
    c.display.clear();
    c.index.clear();
    for (const ControllerRow& row : kControllers) {
        const QString name = QString::fromLatin1(row.name);
        // The pair's order matters: the icon path is first and the label second, and
        // GetControllerIconOrLabel relies on it. The label is stored exactly as the row has it,
        // without translation.
        c.display.insert(
            name, qMakePair(Util::getResFullPath(QString::fromLatin1(row.icon)), QString::fromLatin1(row.label)));
        // The indexes differ from row to row, and the reverse lookup in GetControllerNameByIndex
        // depends on that. A new row needs an unused number.
        c.index.insert(name, row.index);
    }
    // operator[] adds the code or overwrites its text, so if a code stood twice in the table, the
    // later row would win.
    for (const auto& [code, text] : kOperationNames) c.operationName[code] = QString::fromLatin1(text);
}

// Independent of BuildControllerTables: the two fill different maps and can run in either order.
void CUIPublic::BuildClickEventTable() {
    if (CUIPublic* hub = Instance()) hub->FillClickEventTable();
}

// Merges two sources into one map: the controller rows, then the extra events for undo, redo and
// apply, which have no row and so no icon, label or index here.
void CUIPublic::FillClickEventTable() {
    std::lock_guard<std::mutex> guard(m_stateLock);
    Catalogue& c = *m_catalogue;
    // Event names may repeat: the disk and the partition wipe controllers both give "Click_Wipe",
    // so an event alone does not identify its controller.
    for (const ControllerRow& row : kControllers)
        c.clickEvent[QString::fromLatin1(row.name)] = QString::fromLatin1(row.clickEvent);
    // These names do not occur in the controller rows, so no event set above is replaced. A name
    // added to both tables would take its event from here.
    for (const auto& [name, event] : kExtraClickEvents)
        c.clickEvent[QString::fromLatin1(name)] = QString::fromLatin1(event);
}

// Looks the controller up by its exact registered name, prefix included, and returns the icon path
// when the flag is true, otherwise the label. An unknown name gives an empty text.
QString CUIPublic::GetControllerIconOrLabel(const QString& name, bool icon) {
    CUIPublic* hub = Instance();
    if (!hub) return QString();
    std::lock_guard<std::mutex> guard(hub->m_stateLock);
    const auto it = hub->m_catalogue->display.constFind(name);
    // The end iterator must not be dereferenced, so a missing name leaves here.
    if (it == hub->m_catalogue->display.constEnd()) return QString();
    // The text is copied into the return value before the guard releases the mutex, so a later
    // refill cannot change what the caller holds.
    return icon ? it->first : it->second;
}

// Returns -1 for a name without a row, for example "CUndoLastChangeController", and also when
// there is no hub. GetApplicableControllers tests for -1 and leaves such an index out of its list.
int CUIPublic::GetControllerIndex(const QString& name) {
    CUIPublic* hub = Instance();
    if (!hub) return -1;
    std::lock_guard<std::mutex> guard(hub->m_stateLock);
    return hub->m_catalogue->index.value(name, -1);
}

// The reverse of GetControllerIndex, done by a linear search since the map is keyed by name. For
// example, 20 gives "03_MergePartitionController".
QString CUIPublic::GetControllerNameByIndex(int index) {
    CUIPublic* hub = Instance();
    if (!hub) return QString();
    std::lock_guard<std::mutex> guard(hub->m_stateLock);
    // The map walks its names in ascending order.
    for (auto it = hub->m_catalogue->index.constBegin(); it != hub->m_catalogue->index.constEnd(); ++it)
        if (it.value() == index) return it.key();
    // Reached for a number no row uses, such as 1 or 38, as the rows run from 2 to 37.
    return QString();
}

// Covers more names than the display lookup, as it also knows the extra events:
// "CApplyChangesController" gives "Click_Execute". An unknown name gives an empty text.
QString CUIPublic::GetClickEventName(const QString& name) {
    CUIPublic* hub = Instance();
    if (!hub) return QString();
    std::lock_guard<std::mutex> guard(hub->m_stateLock);
    return hub->m_catalogue->clickEvent.value(name);
}

// Takes the numeric operation code, not a controller index: 4123 gives "Merge", while 20, the
// index of the merge controller, gives an empty text.
QString CUIPublic::GetOperationTypeName(int code) {
    CUIPublic* hub = Instance();
    if (!hub) return QString();
    std::lock_guard<std::mutex> guard(hub->m_stateLock);
    // value() returns a default, empty text for an unknown code and does not add an entry, as
    // operator[] on a non-const map would.
    return hub->m_catalogue->operationName.value(code);
}

// Accepts null and answers it with an empty text.
QString CUIPublic::GetPendingOperationName(IPendingOperation* operation) {
    if (!operation) return QString();
    // No lock is taken here, because GetOperationTypeName takes the mutex itself and locking it
    // twice on one thread would hang or worse.
    return GetOperationTypeName(operation->GetOperationCode());
}

// Takes the controller index, as GetControllerNameByIndex does, not an operation code. No mutex is
// needed, as only constant rows are read.
QString CUIPublic::GetOperationDescription(int index) {
    if (!Instance()) return QString();
    // Built afresh on every call, so the texts follow the translator installed now.
    QMap<int, QString> descriptions;
    // Rows without a description are left out, so 11 and 37 give an empty text just as an unknown
    // index does. The context "CUIPublic" must match the one in the rows' QT_TRANSLATE_NOOP marks,
    // or the translator would not find the text and the English one would be returned.
    for (const ControllerRow& row : kControllers)
        if (row.description) descriptions.insert(row.index, QCoreApplication::translate("CUIPublic", row.description));
    return descriptions.value(index);
}
