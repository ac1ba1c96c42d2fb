// The operation catalogue: every controller's index, icon, label, usage event and
// description, every operation code's name, and the lookups around them.
#include <QCoreApplication>
#include <QTranslator>

#include "HubTestTree.h"

namespace {

// One expected catalogue entry. The index and the name must each lead to the other; icon is a bare
// file name that the test puts under res/, and event is the text reported for a click.
struct Row {
    int index;
    const char* name;
    const char* icon;
    const char* label;
    const char* event;
    const char* description;
};

// The indexes run from 2 to 37 without a gap, and each index and name occurs once. Labels, icons
// and events may repeat: "Wipe Data" belongs to both 29 and 30, so a label can't be used to find a
// controller. The texts are compared whole, so any change to the hub's wording or spelling has to
// be made here too.
const Row kRows[] = {
    {2, "21_CChangeLetterController", "ic_letter.png", "Change Drive Letter", "Click_ChangeDriveLetter",
     "Change partition drive letter"},
    {3, "25_CCheckPartitionController", "ic_check.png", "Check File System", "Click_CheckFileSystem",
     "Check file system error"},
    {4, "16_CConvDMController", "ic_basic.png", "Convert to Basic", "Click_ConvertToBasic",
     "Convert dynamic disk to basic disk"},
    {5, "14_ConvertPrimary2LogicalController", "ic_logical.png", "Convert to Logical", "Click_ConvertToLogical",
     "Convert primary partition to logical partition"},
    {6, "13_ConvertLogical2PrimaryController", "ic_logical.png", "Convert to Primary", "Click_ConvertToPrimary",
     "Convert logical partition to primary partition"},
    {7, "02_CCloneController", "ic_clone.png", "Clone", "Click_Clone", "Clone partition or disk"},
    {8, "07_CCreateController", "ic_create.png", "Create", "Click_Create", "Create partition or volume"},
    {9, "06_CDelAllPartitionController", "ic_delete.png", "Delete All", "Click_DeleteAll",
     "Delete all partitions on the selected disk"},
    {10, "05_CDeletePartitionController", "ic_delete.png", "Delete", "Click_Delete",
     "Delete the selected partition/volume"},
    {11, "CDiscardAllChangesController", "", "Discard", "Click_Refresh", ""},
    {12, "32_CDiskPropertiesController", "ic_property.png", "Properties", "Click_Properties", "View disk properties"},
    {13, "27_CDiskSurfaceTestController", "ic_surface.png", "Surface Test", "Click_SurfaceTest",
     "Check bad sector on the disk"},
    {14, "26_CPartSurfaceTestController", "ic_surface.png", "Surface Test", "Click_SurfaceTest",
     "Check bad sector on the partition/volume"},
    {15, "30_CExplorePartitionController", "ic_explore.png", "Explorer", "Click_Explore",
     "Explore the selected partition contents"},
    {16, "04_CFormatPartitionController", "ic_format.png", "Format", "Click_Format",
     "Format the selected partition/volume"},
    {17, "28_CHidePartitionController", "ic_hide.png", "Hide", "Click_Hide", "Hide the selected partition"},
    {18, "19_CInitToGPTController", "ic_initialize.png", "Initialize to GPT", "Click_InitToGPT",
     "Initialize the current disk to GPT"},
    {19, "18_CInitToMBRController", "ic_initialize.png", "Initialize to MBR", "Click_InitToMBR",
     "Initialize the current disk to MBR"},
    {20, "03_MergePartitionController", "ic_merge.png", "Merge", "Click_Merge", "Merge adjacent partitions"},
    {21, "010_CMoveResizeController", "ic_resize.png", "Move/Resize", "Click_Resize",
     "Resize/move the selected partition/volume"},
    {22, "20_CPartitionLabelController", "ic_label.png", "Change Label", "Click_ChangeLabel",
     "Create or change the selected partition label"},
    {23, "31_CPartitionPropertiesController", "ic_property.png", "Properties", "Click_Properties",
     "View partition/volume properties"},
    {24, "23_CRebuildMBRController", "ic_mbr.png", "Rebuild MBR", "Click_RebuildMBR", "Rebuild disk MBR"},
    {25, "22_RepairRaid5Controller", "ic_repair.png", "Repair RAID5", "Click_RepaireRAID5",
     "Repair damaged RAID-5 volume"},
    {26, "24_CSetActiveController", "ic_setactive.png", "Set Active", "Click_SetActive",
     "Set the selected partition as active partition"},
    {27, "CMigrateOSController", "ic_migrateos.png", "Migrate OS", "Click_MigrateOS", "Migrate OS to new disk"},
    {28, "29_CUnhidePartitionController", "ic_unhide.png", "Unhide", "Click_Unhide", "Show the selected partition"},
    {29, "12_CWipeDiskController", "ic_wipe.png", "Wipe Data", "Click_Wipe", "Wipe all data on the selected disk"},
    {30, "11_CWipePartitionController", "ic_wipe.png", "Wipe Data", "Click_Wipe",
     "Wipe all data on the selected partition"},
    {31, "09_CConvGPT2MBRController", "ic_convert.png", "Convert to MBR", "Click_ConvertToMBR",
     "Convert GPT disk to MBR disk"},
    {32, "08_CConvMBR2GPTController", "ic_convert.png", "Convert to GPT", "Click_ConvertToGPT",
     "Convert MBR disk to GPT disk"},
    {33, "10_CPartAlignController", "ic_4k.png", "4K Alignment", "Click_PatitionAlign",
     "Align file system and physical sector location to optimize disk performance"},
    {34, "17_CConvert2DynamicController", "ic_dynamic.png", "Convert to Dynamic", "Click_ConvertToDynamic",
     "Convert the current disk to dynamic disk"},
    {35, "15_CConvertPartitionController", "ic_nfts.png", "Convert to NTFS", "Click_ConvertPartition",
     "Convert partition file system to NTFS"},
    {36, "011_CAllocateController", "ic_allocatespace.png", "Allocate Space", "Click_AllocateSpace",
     "Allocate space to other partition"},
    {37, "009_CAdjustDiskLayoutController", "ic_allocatespace.png", "Adjust disk layout", "Click_AdjustDiskLayout", ""},
};

class CatalogueTest : public HubTestTree {};

// Checks each row through every lookup, by name and by index, first on the tables made with the
// hub and then on rebuilt ones. A rebuild that added rows a second time or shifted the indexes
// would fail in the second pass.
TEST_F(CatalogueTest, EveryControllerRow) {
    MakeHub();
    for (int pass = 0; pass < 2; ++pass) {  // the tables are rebuilt by the main window: same rows
        for (const Row& r : kRows) {
            // Puts the controller's name into each failure message; without it a failure inside
            // the loop would not say which row it came from.
            SCOPED_TRACE(r.name);
            EXPECT_EQ(CUIPublic::GetControllerIndex(r.name), r.index);
            // Together with the line above this checks both directions: "02_CCloneController"
            // gives 7, and 7 gives the name back.
            EXPECT_EQ(CUIPublic::GetControllerNameByIndex(r.index), r.name);
            // The flag true asks for the icon, false for the label. Row 11 has no icon file, so
            // the expected value is the path of "res/" with nothing after it, not an empty text. A
            // controller outside the table does give an empty text.
            EXPECT_EQ(CUIPublic::GetControllerIconOrLabel(r.name, true), Path(QStringLiteral("res/") + r.icon));
            EXPECT_EQ(CUIPublic::GetControllerIconOrLabel(r.name, false), r.label);
            EXPECT_EQ(CUIPublic::GetClickEventName(r.name), r.event);
            // Descriptions are found by index and not by name. Rows 11 and 37 expect an empty one,
            // the same result as for an index that isn't in the table.
            EXPECT_EQ(CUIPublic::GetOperationDescription(r.index), r.description);
        }
        // Both tables are rebuilt, since the lookups above draw on the controllers and on the
        // click events. The rebuild at the end of the second pass is not checked again.
        CUIPublic::BuildControllerTables();
        CUIPublic::BuildClickEventTable();
    }
}

// The click events cover more names than the controller table: apply, undo and redo have an event
// but no catalogue row. An unknown name or index gives -1 or an empty text, so callers must check
// for these before using the result.
TEST_F(CatalogueTest, LookupsOutsideTheTables) {
    MakeHub();
    EXPECT_EQ(CUIPublic::GetControllerIndex("CApplyChangesController"), -1);
    EXPECT_EQ(CUIPublic::GetClickEventName("CApplyChangesController"), "Click_Execute");
    EXPECT_EQ(CUIPublic::GetClickEventName("CUndoLastChangeController"), "Click_Undo");
    EXPECT_EQ(CUIPublic::GetClickEventName("CRedoLastChangeController"), "Click_Redo");
    EXPECT_EQ(CUIPublic::GetControllerIconOrLabel("CUndoLastChangeController", true), "");
    EXPECT_EQ(CUIPublic::GetControllerIndex("21_cchangelettercontroller"), -1);  // names compare exactly
    // 1 and 38 lie just outside the range 2 to 37, where an off-by-one error would show. 0 and -1
    // check values further below it, and -1 is also what a failed name lookup returns.
    for (int index : {0, 1, 38, -1}) EXPECT_EQ(CUIPublic::GetControllerNameByIndex(index), "") << index;
    EXPECT_EQ(CUIPublic::GetOperationDescription(1), "");

    // The instance pointer is cleared before the hub is destroyed, so the lookups below can't
    // reach an object that is gone.
    CUIPublic::SetInstanceForTests(nullptr);
    m_hub.reset();
    // Both lookups succeed while a hub exists, giving 7 and "Create", so the empty results here
    // come from the missing hub alone.
    EXPECT_EQ(CUIPublic::GetControllerIndex("02_CCloneController"), -1);
    EXPECT_EQ(CUIPublic::GetOperationTypeName(4097), "");
}

// The codes from 4097 to 4143 are all listed, with 4108 and 4142 as gaps that have no name; 4096
// and 4351 lie outside that run. Different codes may share a name, such as 4102 and 4122 with
// "Delete", so a name can't be turned back into a code.
TEST_F(CatalogueTest, EveryOperationCodeName) {
    MakeHub();
    const std::pair<int, const char*> names[] = {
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
        {4108, ""},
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
        {4142, ""},
        {4143, "Adjust disk layout"},
        {4096, ""},
        {4351, ""},
    };
    // The code is added to the message because several rows expect the same text, and the text
    // alone would not show which one failed.
    for (const auto& [code, name] : names) EXPECT_EQ(CUIPublic::GetOperationTypeName(code), name) << code;
    // A null operation is accepted and gives an empty name.
    EXPECT_EQ(CUIPublic::GetPendingOperationName(nullptr), "");
}

// Translates one description, to show the descriptions follow the translator of the moment.
class OneTextTranslator : public QTranslator {
public:
    // Matches on the source text alone and ignores the context. For other texts it returns a null
    // string, which Qt takes as "no translation here" and goes on to the next translator or the
    // source text.
    QString translate(const char*, const char* source, const char*, int) const override {
        return QString::fromLatin1(source) == "Clone partition or disk" ? QStringLiteral("Klonen") : QString();
    }
    // A QTranslator that has loaded no file reports itself as empty, and Qt announces no language
    // change when an empty one is installed.
    bool isEmpty() const override { return false; }
};

// The translator is installed after the hub has built its tables. A description translated at that
// time would still be English in the first check, and one stored after the first request would
// still be "Klonen" in the last. So the translation has to happen on every call.
TEST_F(CatalogueTest, DescriptionsAreTranslatedWhenAsked) {
    MakeHub();
    OneTextTranslator translator;
    QCoreApplication::installTranslator(&translator);
    EXPECT_EQ(CUIPublic::GetOperationDescription(7), "Klonen");
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(CUIPublic::GetOperationDescription(7), "Clone partition or disk");
}

}  // namespace
