// The preview of a conversion: the run's own checks and plan, without a write, and the new
// table they lead to, for the views to show before the user applies the conversion.
#include <cstring>
#include <memory>

#include "CommonMbrGptConvert.h"
#include "CommonMbrGptConvertInternal.h"
#include "CommonMbrGptConvertPlan.h"
#include "EspSystemFiles.h"
#include "SystemFileGenerator.h"
#include "platform/WinFile.h"

using namespace convert_detail;

namespace {

// Builds the plan shown before a conversion by running the planning step of the matching run,
// PlanMbrToGpt or PlanGptToMbr, and turning its records into plan partitions through FromRecord.
// Towards GPT it also asks for the UEFI boot-file job on a system disk and marks the partition
// that becomes the EFI system partition. Towards MBR it takes the planned layout, then walks the
// device model again for the GPT partitions that will be dropped. Positions and lengths in the
// plan are bytes, while the model and the system and Windows starts count sectors.
DiskStylePlanPartition FromRecord(const ConvertPartitionRecord& r) {
    DiskStylePlanPartition p;
    p.start = r.start;
    p.length = r.length;
    p.fileSystem = r.fileSystem;
    // The label is a fixed array that may be filled to its last byte without a terminator, so the
    // length is bounded by the array's size.
    p.label = std::string(r.label, strnlen(r.label, sizeof r.label));
    p.driveLetter = r.driveLetter;
    p.hidden = r.hidden != 0;
    p.system = r.systemFlag != 0;
    p.boot = r.bootFlag != 0;
    p.usedSectors = r.usedSectors;
    return p;
}

}  // namespace

// Returns CONVERT_OK or the code the run would stop with; a failure found by a check leaves its
// words in m_refusal. The caller should use the partitions only on CONVERT_OK, since the target
// style and system-disk flag are set before the later checks.
uint32_t CMbrGptConverter::PlanConversion(DiskStylePlan& plan) {
    plan = DiskStylePlan();
    m_refusal.clear();
    if (!m_disk) return CONVERT_ERR_PARTITIONS;
    plan.toGpt = m_targetStyle == 1;
    ConvertRecordList records;
    if (plan.toGpt) {
        IManagerItem* windows = nullptr;
        if (uint32_t code = PlanMbrToGpt(records, windows)) return code;
        plan.systemDisk = m_systemDisk != 0;
        if (m_systemDisk) {
            // The boot-file step finds the Windows partition and the one before it with their
            // volumes before it copies anything; asking it writes nothing. A partition the run
            // formats or makes itself is told to it.
            uint32_t status = CONVERT_ERR_LOCATE_PARTITIONS;
            UefiEspPlace place;
            // The planned place is in bytes and the job wants sectors: with 512-byte sectors, a
            // start of 1048576 becomes sector 2048.
            place.startSector = uint64_t(m_esp.start / m_bytesPerSector);
            place.sectorCount = uint64_t(m_esp.length / m_bytesPerSector);
            const bool placed = m_esp.kind != EspPlan::kNone;
            std::unique_ptr<IUefiSystemFileJob> job = CreateUefiJob(m_disk, status, placed ? &place : nullptr);
            // Without a generator CreateUefiJob returns null and leaves status untouched, which is
            // why status starts as an error code. A null job with status 0 is refused too.
            if (status != 0 || !job)
                return CONVERT_REFUSE(status ? status : CONVERT_ERR_LOCATE_PARTITIONS,
                                      "the UEFI boot files cannot be prepared: the Windows partition and the partition "
                                      "that receives them were not both found with a volume to copy them to");
        }
        const int64_t usableEnd = MbrGptPlan::GptUsableEnd(static_cast<int64_t>(m_diskSize), m_bytesPerSector);
        bool espChosen = false;
        for (const ConvertPartitionRecord& r : records) {
            if (!r.IsPartition()) continue;
            DiskStylePlanPartition p = FromRecord(r);
            // PlanMbrToGpt has already checked the range, so what is cut here is a tail that the
            // backup GPT needs. With a usable end of 1000, a partition at 900 of length 150 is
            // shown with length 100.
            if (p.start + p.length > usableEnd) p.length = usableEnd - p.start;
            // As the run lays the table out: the first record that matches the partition
            // before Windows becomes the EFI system partition.
            if (m_systemDisk && !espChosen && r.start == m_esp.start && m_esp.kind != EspPlan::kNone) {
                // Setting espChosen with the flag keeps a later record with the same start from
                // being marked as well.
                p.efiSystem = espChosen = true;
                p.formatted = m_esp.kind == EspPlan::kFormat;
                p.created = m_esp.kind == EspPlan::kCreate;
                p.formerFileSystem = m_esp.formerFileSystem;
                p.copiedBack = m_esp.copiedBack;
                if (m_esp.kind == EspPlan::kAsItIs) {
                    p.replaced = m_esp.overwritten;
                    p.replacedBytes = m_esp.overwrittenBytes;
                }
                if (const EspSortedFiles* files = m_esp.files.get()) {
                    // Turns a path relative to the volume, such as EFI/Boot/a.efi, into
                    // \EFI\Boot\a.efi. The copy is needed because QString::replace changes the
                    // string it is called on.
                    const auto shown = [](const QString& path) {
                        return "\\" + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdString();
                    };
                    p.copiedBackBytes = files->copiedBackBytes;
                    p.copiedBackFiles = files->copiedBackFiles;
                    for (const QString& path : files->replaced) p.replaced.push_back(shown(path));
                    p.replacedBytes = files->replacedBytes;
                    for (const QString& path : files->copies) p.copies.push_back(shown(path));
                    p.copiesBytes = files->copiesBytes;
                }
            }
            plan.partitions.push_back(p);
        }
        return CONVERT_OK;
    }

    ConvertRecordList layoutList;
    bool bootable = false;
    uint64_t systemStart = 0, windowsStart = 0;
    if (uint32_t code = PlanGptToMbr(records, layoutList, bootable, systemStart, windowsStart)) return code;
    plan.systemDisk = bootable;
    // Sector 2048 of 512 bytes gives 1048576; -1 matches no partition start, so a disk that is not
    // bootable gets no active partition.
    const int64_t activeOffset = bootable ? static_cast<int64_t>(windowsStart) * m_bytesPerSector : -1;
    for (const ConvertPartitionRecord& r : layoutList) {
        // The extended container only wraps the logical partitions, which are listed themselves,
        // so showing it would count their space twice.
        if (!r.IsPartition() || r.placement == ConvertPartitionRecord::kExtended || r.length <= 0) continue;
        DiskStylePlanPartition p = FromRecord(r);
        p.logical = r.placement == ConvertPartitionRecord::kLogical;
        p.mbrType = MbrGptPlan::MbrTypeForRecord(r);
        p.active = r.start == activeOffset;
        plan.partitions.push_back(p);
    }
    // What the collection leaves out: the GPT's EFI system and reserved partitions, what they hold
    // compared with the boot files of the Windows partition on a system disk.
    std::string windowsVolume;
    if (bootable) {
        // The search compares start sectors, not bytes, and returning false ends the walk at the
        // Windows partition. If it has no volume path, windowsVolume stays empty.
        ForEachPartitionItem(m_disk, [&](IManagerItem* item) {
            auto* entry = Facet<IPartitionEntry>(item);
            if (!entry || entry->GetPartitionType() == devmodel::kTypeUnallocated ||
                static_cast<uint64_t>(entry->GetStartSector()) != windowsStart)
                return true;
            IManager* model = item->GetManager();
            IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
            if (const char* path = volumes ? volumes->GetVolumePath(item) : nullptr) windowsVolume = path;
            return false;
        });
    }
    ForEachPartitionItem(m_disk, [&](IManagerItem* item) {
        auto* entry = Facet<IPartitionEntry>(item);
        auto* gpt = Facet<IPartitionEntryGPT>(item);
        if (!entry || !gpt || entry->GetPartitionType() == devmodel::kTypeUnallocated) return true;
        const int kind = gpt->GetGptKind();
        if (kind != devmodel::kGptEfiSystem && kind != devmodel::kGptReserved) return true;
        DiskStylePlanDropped d;
        d.start = entry->GetStartSector() * m_bytesPerSector;
        d.length = entry->GetSectorCount() * m_bytesPerSector;
        d.gptKind = kind;
        if (auto* fs = Facet<IFileSystemPartition>(item)) {
            d.fileSystem = fs->GetFileSystemType();
            // GetLabel may give null, which must not be assigned to a std::string.
            if (const char* label = fs->GetLabel()) d.label = label;
        }
        if (auto* extend = Facet<IFileSystemPartitionExtendInfo>(item))
            d.usedBytes = static_cast<uint64_t>(extend->GetUsedSectors()) * static_cast<uint64_t>(m_bytesPerSector);
        IManager* model = item->GetManager();
        IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
        const char* path = volumes ? volumes->GetVolumePath(item) : nullptr;
        // A partition without a volume path is still listed as dropped, only without a look at its
        // contents.
        if (path && *path) ReadDroppedContents(path, bootable, windowsVolume, &d);
        plan.dropped.push_back(d);
        return true;
    });
    return CONVERT_OK;
}
