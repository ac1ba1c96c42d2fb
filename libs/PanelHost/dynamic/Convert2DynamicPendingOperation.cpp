/*
 * Converts a basic disk to a dynamic one when the queued operation runs, and separately changes a
 * model copy to look like the result. Execute lists the disks anew, plans on that list and passes
 * the same list and plan to the conversion, so it relies on no earlier plan. ApplyPlanToModel
 * works from a finished plan: it notes what the model knows of the partitions, changes the disk's
 * type, then adds the metadata areas and the volumes, declaring the volumes to the dynamic-disk
 * manager when there is one. The start sector links an old partition to the volume that takes its
 * place.
 */
#include "Convert2DynamicPendingOperation.h"

#include <cstring>
#include <map>

#include "COperationControllerBase.h"
#include "CUIPublic.h"
#include "FailureTexts.h"
#include "InPlaceErrors.h"
#include "ItemFacts.h"
#include "LdmConvertToDynamic.h"
#include "LdmNewDatabase.h"
#include "LdmModel.h"
#include "LdmVolumeRecord.h"
#include "LogWriter.h"
#include "Module.h"
#include "platform/DiskTable.h"
#include "platform/WinDisk.h"

namespace panelhost {

namespace {

constexpr int kOpCodeConvertToDynamic = 4126;

// What the model knew of a partition before the disk changed.
struct Known {
    // These defaults also serve as the "nothing known" value for metadata areas and for a volume
    // with no old partition at its start.
    int fileSystem = devmodel::kFsNotRecognized;
    std::string label;
    int64_t usedSectors = 0;
    int sectorsPerCluster = 0;
};

// Keyed by start sector, because a planned volume is looked up by its own start. Entries of type 0
// are left out, and a disk without a partition manager or iterator gives an empty map. The values
// are copies, so they do not depend on the entries living on.
std::map<int64_t, Known> KnownByStart(IManagerItem* disk) {
    std::map<int64_t, Known> known;
    auto* partitions = Facet<IPartitionManager>(disk);
    IIterator* it = partitions ? partitions->GetPartitions() : nullptr;
    if (!it) return known;
    while (IObject* next = it->Next()) {
        auto* entry = InterfaceCast<IPartitionEntry>(next);
        if (!entry || entry->GetPartitionType() == 0) continue;
        Known k;
        if (auto* fs = InterfaceCast<IFileSystemPartition>(next)) {
            k.fileSystem = fs->GetFileSystemType();
            // A null label has to be caught here: assigning a null pointer to a std::string is
            // undefined.
            if (const char* label = fs->GetLabel()) k.label = label;
        }
        if (auto* extend = InterfaceCast<IFileSystemPartitionExtendInfo>(next)) {
            k.usedSectors = extend->GetUsedSectors();
            k.sectorsPerCluster = int(extend->GetSectorsPerCluster());
        }
        known[entry->GetStartSector()] = k;
    }
    it->Release();
    return known;
}

// Gives a null pointer when the module or its interface cannot be had, so callers test it before
// use.
CMomPtr<ILdmManager> LdmManager() {
    CMomPtr<ILdmManager> manager;
    IObject* object = GetModuleInterface("LdmManager");
    auto* module = object ? InterfaceCast<ILdmManagerModule>(object) : nullptr;
    if (module) module->GetLdmManager(manager);
    return manager;
}

// Only the four types with a role of their own are told apart; any other GUID counts as plain
// data.
int GptKindOf(const GUID& type) {
    if (type == PARTITION_MSFT_RESERVED_GUID) return devmodel::kGptReserved;
    if (type == PARTITION_SYSTEM_GUID) return devmodel::kGptEfiSystem;
    if (type == PARTITION_LDM_METADATA_GUID) return devmodel::kGptLdmMetadata;
    if (type == PARTITION_LDM_DATA_GUID) return devmodel::kGptLdmData;
    return devmodel::kGptData;
}

// Tells the dynamic-disk manager of the simple volume at `place` of disk `number`.
void DeclareSimpleVolume(ILdmManager* manager, int number, uint32_t sectorSize, const ldm::DynamicVolumePlace& place,
                         const Known& k) {
    LdmVolumeRecord record;
    record.Clear();
    const GUID id = platform::NewRandomGuid();
    // The id is drawn at random on each call, so declaring the same place twice gives two
    // different ids.
    std::memcpy(record.volumeId, &id, sizeof record.volumeId);
    // KindWords in DynamicVolumeDelete.cpp words 3 to 6 as spanned, striped, mirrored and RAID-5,
    // and other types, such as this 7, as simple.
    record.volumeType = 7;
    uint32_t volumeNumber = 0;
    // All digits of the name are joined into one number: "Volume12" gives 1, then 1 * 10 + 2 = 12.
    // A name without digits leaves 0, and kFlagNumber is then not set.
    for (char c : place.name)
        if (c >= '0' && c <= '9') volumeNumber = volumeNumber * 10 + uint32_t(c - '0');
    record.flags = ldm::kFlagLdm2 | (volumeNumber ? ldm::kFlagNumber : 0);
    record.volumeNumber = volumeNumber;
    record.fileSystem = uint32_t(k.fileSystem);
    std::strncpy(record.label, k.label.c_str(), sizeof(record.label) - 1);
    record.sectorsPerCluster = uint32_t(k.sectorsPerCluster);
    // With 8 sectors per cluster and 512-byte sectors this is 4096; an unknown cluster size stays
    // 0.
    record.clusterBytes = uint32_t(k.sectorsPerCluster) * sectorSize;
    record.usedBytes = uint64_t(k.usedSectors) * sectorSize;
    // This field carries the volume's size in bytes here.
    record.undoValue = place.sectors * sectorSize;
    // The fields are copied to fixed offsets in a byte buffer, which avoids any alignment demand.
    // The record holds only the buffer's address, and that is valid just until this function
    // returns.
    uint8_t extent[ldm::kExtentSize] = {};
    const uint32_t disk = uint32_t(number);
    const int64_t offset = int64_t(place.start * sectorSize), length = int64_t(place.sectors * sectorSize);
    std::memcpy(extent + ldm::kExtDiskNumber, &disk, 4);
    std::memcpy(extent + ldm::kExtOffset, &offset, 8);
    std::memcpy(extent + ldm::kExtLength, &length, 8);
    record.extentCount = 1;
    record.extents = uint64_t(reinterpret_cast<uintptr_t>(extent));
    manager->DeclareVolume(&record);  // the extents are copied
}

}  // namespace

Convert2DynamicPendingOperation::Convert2DynamicPendingOperation(IManager* source, IManager* target, IManagerItem* disk,
                                                                 IManagerItem* changed)
    : CPanelPendingOperation(kOpCodeConvertToDynamic, source, target, disk, changed), m_diskNumber(DiskNumberOf(disk)) {
    SetText("Convert to Dynamic disk", "Convert basic disk " + std::to_string(m_diskNumber) + " to dynamic disk");
}

int Convert2DynamicPendingOperation::Execute(MomProgressCallback, void*) {
    const std::vector<platform::DiskRecord> disks = platform::ListDisks();
    ldm::ConvertToDynamicPlan plan;
    std::string why = ldm::PlanConvertToDynamic(disks, m_diskNumber, &plan);
    // The run is reached only when planning gave no reason against it. Both steps leave their
    // reason in `why`, so the log line and the failure detail below serve either case.
    if (why.empty() && ldm::RunConvertToDynamic(disks, plan, nullptr, &why)) return 0;
    CLogWriter::Log("PanelHost: converting disk %d to dynamic failed: %s", m_diskNumber, why.c_str());
    NoteFailureDetail("Disk " + std::to_string(m_diskNumber) + " was not converted to dynamic: " + why);
    return inplace::failure::kFailConversion;
}

// A false result can leave the copy partly changed, since nothing here takes back the new disk
// type or the entries already added.
bool Convert2DynamicPendingOperation::ApplyPlanToModel(IManagerItem* disk, const ldm::ConvertToDynamicPlan& plan) {
    IDeviceManagerModule* module = COperationControllerBase::DeviceModule();
    auto* partitions = Facet<IPartitionManager>(disk);
    if (!module || !partitions) return false;
    // Has to come before ConvertDiskType, while the entries still describe the basic disk.
    const std::map<int64_t, Known> known = KnownByStart(disk);
    const bool gpt = plan.dynamic.style == PARTITION_STYLE_GPT;
    CUIPublic::RemoveDiskDriveLetters(disk);
    if (!module->ConvertDiskType(disk, (gpt ? devmodel::kDiskGpt : devmodel::kDiskMbr) | devmodel::kDiskDynamic))
        return false;
    if (auto* group = Facet<IDiskGroupInfo>(disk)) group->SetGroup(plan.groupGuid.c_str(), plan.groupName.c_str());
    const auto add = [&](uint64_t start, uint64_t count, int gptKind, const Known& k) {
        DevicePartitionDescription d;
        std::memset(&d, 0, sizeof d);
        d.fileSystem = k.fileSystem;
        d.startSector = int64_t(start);
        // The end sector is inclusive: start 2048 and count 4096 give 6143.
        d.endSector = int64_t(start + count) - 1;
        d.usedSectors = k.usedSectors;
        d.sectorsPerCluster = k.sectorsPerCluster;
        // The structure was zeroed and the last byte is never written, so a label that is cut
        // short still ends in a zero.
        std::strncpy(d.label, k.label.c_str(), sizeof(d.label) - 1);
        d.primary = 1;
        d.gptKind = gptKind;
        IManagerItem* made = partitions->AddPartition(&d, 0);
        if (made)
            if (auto* extend = Facet<IFileSystemPartitionExtendInfoEditor>(made)) {
                // The usage figures are set on the new entry as well, where it offers the editor;
                // without one the partition still counts as added.
                extend->SetUsedSectors(k.usedSectors);
                extend->SetSectorsPerCluster(k.sectorsPerCluster);
            }
        return made != nullptr;
    };
    // The metadata: MBR's area at the disk's end, GPT's table entries other than the volumes.
    if (!gpt && !add(uint64_t(plan.configStart), uint64_t(plan.areaSectors), devmodel::kGptLdmMetadata, Known()))
        return false;
    // LDM data entries are skipped because the volumes added below stand for that space; adding
    // both would show the same sectors twice.
    if (gpt)
        for (const platform::PartitionRecord& r : plan.dynamic.partitions)
            if (!(r.typeGuid == PARTITION_LDM_DATA_GUID) &&
                !add(r.startLba, r.sectorCount, GptKindOf(r.typeGuid), Known()))
                return false;
    CMomPtr<ILdmManager> manager = LdmManager();
    for (const ldm::DynamicVolumePlace& v : plan.volumes) {
        // Only an exact match of the start sector carries over the file system, label and usage.
        const auto found = known.find(int64_t(v.start));
        const Known k = found != known.end() ? found->second : Known();
        if (!add(v.start, v.sectors, devmodel::kGptLdmData, k)) return false;
        // Without a manager the volumes still appear in the model; just the declaration is left
        // out.
        if (manager) DeclareSimpleVolume(manager.Get(), plan.diskNumber, plan.sectorSize, v, k);
    }
    partitions->Refresh();
    return true;
}

}  // namespace panelhost
