// The boot repairs of a migrated system disk: the MBR boot program in front of the new table,
// the boot store's device records and the installed Windows' MountedDevices values moved from
// the source partitions' identities to the copies' (the conversion's raw boot-store patch and
// MountedDevices rewrite do the work). A GPT disk that was turned from MBR keeps its old
// signature in its protective MBR, and its Windows may still name the partitions by that
// signature and their offsets: those values are moved to the copies too. Each repair only
// rewrites the old identity into the new one, so a run that was cut short repeats them without
// harm.
#include <cstring>

#include "BcdRawPatch.h"
#include "BootFilesCheck.h"
#include "CCopyJobRunner.h"
#include "CDiskImage.h"
#include "CommonMbrGptConvertBootImages.h"
#include "LogWriter.h"
#include "MountedDevicesRewrite.h"
#include "SystemFileText.h"
#include "WindowsFileCheck.h"
#include "platform/DiskTable.h"

namespace copyengine {

namespace {

// "\\?\Volume{guid}" of the volume at a byte offset of a disk, without the closing backslash.
std::string VolumeRoot(int disk, uint64_t offset) {
    for (const platform::VolumeRecord& v : platform::ListVolumes())
        if (v.diskNumber == disk && v.offset == offset) {
            std::string name = v.name;
            if (!name.empty() && name.back() == '\\') name.pop_back();
            return name;
        }
    return {};
}

// The disk signature a GPT disk's protective MBR holds (the one it had as an MBR disk, which
// MountedDevices values in MBR form may still name); 0 when sector 0 is no protective MBR or
// holds none.
uint32_t ProtectiveMbrSignature(int disk) {
    CDiskImage image;
    uint8_t sector[512];
    if (!image.Open(disk, false, nullptr) || !image.ReadAt(0, sector, sizeof(sector))) return 0;
    if (sector[510] != 0x55 || sector[511] != 0xAA) return 0;
    bool protective = false;
    for (int slot = 0; slot < 4; ++slot) protective |= sector[446 + 16 * slot + 4] == 0xEE;
    uint32_t signature = 0;
    if (protective) std::memcpy(&signature, sector + 440, 4);
    return signature;
}

}  // namespace

std::string UnusableBootFile(int sourceDisk, const BootRepair& boot) {
    const std::vector<platform::VolumeRecord> volumes = platform::ListVolumes();
    for (const BootRepair::Moved& m : boot.moved) {
        // The store the raw patch rewrites (where the boot manager of that style reads it) and
        // the hive whose MountedDevices are rewritten; both must open as registry hives.
        std::vector<const char*> files;
        if (m.system) files.push_back(boot.gpt ? "EFI\\Microsoft\\Boot\\BCD" : "Boot\\BCD");
        if (m.windows) files.push_back("Windows\\System32\\config\\SYSTEM");
        const platform::VolumeRecord* volume = nullptr;
        for (const platform::VolumeRecord& v : volumes)
            if (v.diskNumber == sourceDisk && v.offset == m.oldOffset) volume = &v;
        const std::string where = "Partition at sector " +
                                  std::to_string(m.oldOffset / (volume ? volume->sectorSize : 512)) + " of disk " +
                                  std::to_string(sourceDisk) + " ";
        for (const char* file : files) {
            const std::string shown =
                volume && volume->letter ? std::string(1, volume->letter) + ":\\" + file : std::string(file);
            const std::string why =
                volume ? sysfiles::DescribeFileCheck(sysfiles::CheckVolumeFile(volume->name + file, true), shown)
                       : "lacks " + shown;
            if (!why.empty())
                return where + why +
                       ", which Migrate OS must change for the system to start from its new disk. Nothing was written.";
        }
    }
    return {};
}

CCopyJobRunner::Result CCopyJobRunner::RepairBoot() {
    const BootRepair& boot = m_job.boot;
    if (boot.mbrBootCode) {
        CDiskImage target;
        std::string why;
        if (!target.Open(m_job.targetDisk, true, &why)) return Fail(kWriteFailed, why);
        uint8_t sector[512];
        if (!target.ReadAt(0, sector, sizeof(sector))) return Fail(kReadFailed, "sector 0 cannot be read");
        if (std::memcmp(sector, kMbrBootProgram, kMbrBootCodeBytes) != 0) {
            std::memcpy(sector, kMbrBootProgram, kMbrBootCodeBytes);
            if (!target.WriteAt(0, sector, sizeof(sector)) || !target.Sync())
                return Fail(kWriteFailed, "the boot program cannot be written");
        }
    }
    platform::ReloadDiskTable();
    for (const BootRepair::Moved& store : boot.moved) {
        if (!store.system) continue;
        const std::string root = VolumeRoot(m_job.targetDisk, store.newOffset);
        if (root.empty()) return Fail(kBootRepairFailed, "the copied system partition has no volume");
        // Every device record of the store names one of the moved partitions.
        for (const BootRepair::Moved& m : boot.moved) {
            CMBRGPTBcdProc patch;
            patch.SetBcdPath(root.c_str(), !boot.gpt);
            if (boot.gpt) {
                patch.SetGptIdentity(boot.oldDiskGuid, m.oldGuid, true);
                patch.SetGptIdentity(boot.newDiskGuid, m.newGuid, false);
            } else {
                patch.SetMbrIdentity(boot.oldSignature, m.oldOffset, true);
                patch.SetMbrIdentity(boot.newSignature, m.newOffset, false);
            }
            if (!patch.Process())
                return Fail(kBootRepairFailed, "the boot store " + patch.GetPath() + " cannot be changed");
        }
    }
    // Each moved partition's value, in the form of the source's style, becomes the copy's in the
    // same style, all of them in one write of the hive. A GPT source's values may also be in MBR
    // form (the disk was turned from MBR, which leaves the registry as it was): the signature its
    // protective MBR keeps and a moved partition's offset name that partition, and become the
    // copy's GPT form as well. Values of other disks and partitions match none of these and stay.
    MountedDevicesRewrites rewrites;
    const uint32_t formerSignature =
        boot.gpt && !m_job.copies.empty() ? ProtectiveMbrSignature(m_job.copies.front().sourceDisk) : 0;
    for (const BootRepair::Moved& m : boot.moved) {
        if (boot.gpt) {
            rewrites.emplace_back(MountedDevicesGptForm(m.oldGuid), MountedDevicesGptForm(m.newGuid));
            if (formerSignature)
                rewrites.emplace_back(MountedDevicesMbrForm(formerSignature, m.oldOffset),
                                      MountedDevicesGptForm(m.newGuid));
        } else {
            rewrites.emplace_back(MountedDevicesMbrForm(boot.oldSignature, m.oldOffset),
                                  MountedDevicesMbrForm(boot.newSignature, m.newOffset));
        }
    }
    for (const BootRepair::Moved& windows : boot.moved) {
        if (!windows.windows) continue;
        const std::string root = VolumeRoot(m_job.targetDisk, windows.newOffset);
        if (root.empty()) return Fail(kBootRepairFailed, "the copied Windows partition has no volume");
        if (!RewriteMountedDevicesValues(sysfiles::Widen(root), rewrites))
            return Fail(kBootRepairFailed, "the copied Windows' MountedDevices cannot be changed");
    }
    m_job.phase = CopyJob::kBootRepaired;
    return SaveRecord() ? kOk : Fail(kRecordFailed, "the record cannot be written");
}

}  // namespace copyengine
