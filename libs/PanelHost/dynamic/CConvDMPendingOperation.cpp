/*
 * Converts a dynamic disk to basic in two passes that share no plan. ApplyPlanToModel redraws the
 * disk in a model copy from a plan handed to it: it notes what the model knew of each partition,
 * changes the disk's type, then adds the plan's partitions and gives each its noted facts back by
 * start sector. Execute later ignores that plan, lists the disks anew, plans again by disk number
 * and carries the result out.
 */
#include "CConvDMPendingOperation.h"

#include <cstring>
#include <map>

#include "FailureTexts.h"
#include "InPlaceErrors.h"
#include "ItemFacts.h"
#include "LdmConvertToBasic.h"
#include "LogWriter.h"
#include "COperationControllerBase.h"
#include "CUIPublic.h"
#include "platform/DiskTable.h"
#include "platform/WinDisk.h"

namespace panelhost {

namespace {

constexpr int kOpCodeConvertToBasic = 4115;

// What the model knew of a partition or volume member before the disk changed style.
struct Known {
    int fileSystem = devmodel::kFsNotRecognized;
    std::string label;
    int64_t usedSectors = 0;
    int sectorsPerCluster = 0;
    char letter = 0;
    int gptKind = devmodel::kGptData;
    bool boot = false, system = false;
};

// Keyed by start sector, because a converted volume's partition begins where the volume's entry
// began, so the start is what the old and new entries share. Entries of type 0 are free space and
// are left out. A disk without a partition list gives an empty map, and its partitions then get
// the defaults of Known.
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
            if (const char* label = fs->GetLabel()) k.label = label;
        }
        if (auto* extend = InterfaceCast<IFileSystemPartitionExtendInfo>(next)) {
            k.usedSectors = extend->GetUsedSectors();
            k.sectorsPerCluster = int(extend->GetSectorsPerCluster());
        }
        if (auto* volume = InterfaceCast<IVolumeEntryInfo>(next)) k.letter = volume->GetDriveLetter();
        if (auto* gpt = InterfaceCast<IPartitionEntryGPT>(next)) k.gptKind = gpt->GetGptKind();
        if (auto* boot = InterfaceCast<IPartitionBootInfo>(next)) {
            k.boot = boot->IsBoot();
            k.system = boot->IsSystem();
        }
        known[entry->GetStartSector()] = k;
    }
    it->Release();
    return known;
}

// The three types named here decide the kind themselves. Any other type keeps the kind the model
// had at that start sector, or plain data if it had none there.
int GptKindOf(const GUID& type, int known) {
    if (type == PARTITION_BASIC_DATA_GUID) return devmodel::kGptData;
    if (type == PARTITION_MSFT_RESERVED_GUID) return devmodel::kGptReserved;
    if (type == PARTITION_SYSTEM_GUID) return devmodel::kGptEfiSystem;
    return known;
}

}  // namespace

CConvDMPendingOperation::CConvDMPendingOperation(IManager* source, IManager* target, IManagerItem* disk,
                                                 IManagerItem* changed)
    : CPanelPendingOperation(kOpCodeConvertToBasic, source, target, disk, changed), m_diskNumber(DiskNumberOf(disk)) {
    SetText("Convert to Basic disk", "Convert dynamic disk " + std::to_string(m_diskNumber) + " to basic disk");
}

// One string carries both outcomes: a refusal by the planner leaves it filled and so skips the
// run, and a failed run fills it itself. Either way the same text goes to the log and to the user,
// under one failure code.
int CConvDMPendingOperation::Execute(MomProgressCallback, void*) {
    const std::vector<platform::DiskRecord> disks = platform::ListDisks();
    ldm::ConvertToBasicPlan plan;
    std::string why = ldm::PlanConvertToBasic(disks, m_diskNumber, &plan);
    if (why.empty() && ldm::RunConvertToBasic(disks, plan, nullptr, &why)) return 0;
    CLogWriter::Log("PanelHost: converting disk %d to basic failed: %s", m_diskNumber, why.c_str());
    NoteFailureDetail("Disk " + std::to_string(m_diskNumber) + " was not converted to basic: " + why);
    return inplace::failure::kFailConversion;
}

bool CConvDMPendingOperation::ApplyPlanToModel(IManagerItem* disk, const ldm::ConvertToBasicPlan& plan) {
    IDeviceManagerModule* module = COperationControllerBase::DeviceModule();
    auto* partitions = Facet<IPartitionManager>(disk);
    IManager* model = disk ? disk->GetManager() : nullptr;
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    if (!module || !partitions) return false;
    // Taken by value before the drive letters are removed and the disk's type changes, so the loop
    // below does not depend on what those two steps leave in the model.
    const std::map<int64_t, Known> known = KnownByStart(disk);
    const bool gpt = plan.layout.style == PARTITION_STYLE_GPT;
    CUIPublic::RemoveDiskDriveLetters(disk);
    // From here on a false return leaves the copy half changed, with its letters already removed,
    // so a caller has to drop that copy.
    if (!module->ConvertDiskType(disk, gpt ? devmodel::kDiskGpt : devmodel::kDiskMbr)) return false;
    for (const platform::PartitionRecord& r : plan.layout.partitions) {
        // Only an exact start matches. An entry the model did not show at that sector gets no
        // label, no letter and an unrecognized file system.
        const auto found = known.find(int64_t(r.startLba));
        const Known k = found != known.end() ? found->second : Known();
        DevicePartitionDescription d;
        std::memset(&d, 0, sizeof d);
        d.fileSystem = k.fileSystem;
        d.startSector = int64_t(r.startLba);
        // The end is inclusive: a start of 2048 with 204800 sectors ends at 206847.
        d.endSector = int64_t(r.startLba + r.sectorCount) - 1;
        d.usedSectors = k.usedSectors;
        d.sectorsPerCluster = k.sectorsPerCluster;
        // The structure was zeroed and one byte is held back, so a label that is too long is cut
        // and still ends in a zero.
        std::strncpy(d.label, k.label.c_str(), sizeof(d.label) - 1);
        d.primary = 1;
        d.gptKind = gpt ? GptKindOf(r.typeGuid, k.gptKind) : devmodel::kGptData;
        IManagerItem* made = partitions->AddPartition(&d, 0);
        if (!made) return false;
        // On MBR the type byte comes from the plan and is set on the finished entry; on GPT the
        // kind given in the description serves instead.
        if (!gpt)
            if (auto* editor = Facet<IPartitionEntryEditor>(made)) editor->SetPartitionType(r.mbrType);
        if (auto* extend = Facet<IFileSystemPartitionExtendInfoEditor>(made)) {
            extend->SetUsedSectors(k.usedSectors);
            extend->SetSectorsPerCluster(k.sectorsPerCluster);
        }
        if (auto* boot = Facet<IPartitionBootInfo>(made)) {
            boot->SetSystem(k.system);
            boot->SetBoot(k.boot);
        }
        // A model without a volume manager loses only the letter; the conversion still counts as
        // shown.
        if (k.letter && volumes) volumes->SetVolumeLetter(made, k.letter);
    }
    partitions->Refresh();
    return true;
}

}  // namespace panelhost
