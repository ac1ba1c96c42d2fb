/*
 * Turns the MountedDevices records of an offline Windows from GPT partition identities into MBR
 * signature-and-offset pairs. Init collects the identity and offset of each partition to keep from
 * the device model, Apply builds a from/to list out of them, and RewriteMountedDevicesValues edits
 * the SYSTEM hive under a disk lock and commits it once. Init has to succeed before Apply, which
 * refuses to run without a Windows volume path.
 */
#include "MountedDevicesRewrite.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <DeviceItems.h>
#include <LogWriter.h>

#include "CommonMbrGptConvertCodes.h"
#include "SystemFileOfflineHive.h"
#include "SystemFileText.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"
#include "platform/HiveFile.h"
#include "platform/WinFile.h"

using sysfiles::WString;

uint32_t CChangeBIOSReg::Init(uint32_t diskSignature, uint64_t systemStart, uint64_t windowsStart,
                              uint32_t bytesPerSector) {
    if (uint32_t status = CGenSystemFileBase::Init(diskSignature, systemStart, windowsStart, bytesPerSector))
        return status;
    auto* gpt = InterfaceCast<IPartitionEntryGPT>(WindowsPartition());
    if (!gpt) return CONVERT_ERR_LOCATE_PARTITIONS;
    gpt->GetPartitionGuid(&m_windowsGuid);
    // Emptied first, so that a repeated Init does not list the partitions twice.
    m_kept.clear();
    auto* partitions = InterfaceCast<IPartitionManager>(Disk());
    if (IIterator* it = partitions ? partitions->GetPartitions() : nullptr) {
        while (IObject* object = it->Next()) {
            auto* entry = InterfaceCast<IPartitionEntry>(object);
            auto* part = InterfaceCast<IPartitionEntryGPT>(object);
            if (!entry || !part || entry->GetPartitionType() == devmodel::kTypeUnallocated) continue;
            const int kind = part->GetGptKind();
            if (kind == devmodel::kGptEfiSystem || kind == devmodel::kGptReserved) continue;
            KeptPartition kept{};
            part->GetPartitionGuid(&kept.guid);
            // The MBR form counts in bytes and the model in sectors: sector 2048 at 512 bytes per
            // sector becomes 1048576.
            kept.byteOffset = static_cast<uint64_t>(entry->GetStartSector()) * BytesPerSector();
            m_kept.push_back(kept);
        }
        it->Release();
    }
    return 0;
}

bool CChangeBIOSReg::UpdateMountedDevices() {
    MountedDevicesRewrites rewrites;
    // The Windows partition's pair comes from the start sector handed to Init, not from the
    // enumeration, and stands first in the list.
    rewrites.emplace_back(MountedDevicesGptForm(m_windowsGuid),
                          MountedDevicesMbrForm(DiskSignature(), WindowsStart() * BytesPerSector()));
    for (const KeptPartition& kept : m_kept) {
        // Already in the list; the search below stops at the first match, so a second pair for the
        // same GUID would never be used.
        if (kept.guid == m_windowsGuid) continue;
        rewrites.emplace_back(MountedDevicesGptForm(kept.guid),
                              MountedDevicesMbrForm(DiskSignature(), kept.byteOffset));
    }
    return RewriteMountedDevicesValues(WindowsVolumePath(), rewrites);
}

bool CChangeBIOSReg::Apply() {
    if (!HasBootVolumePath() || !UpdateMountedDevices()) return false;
    // Pushes the committed hive out to the volume. The result does not count: Apply's answer
    // depends on the rewrite alone.
    FlushVolume(WindowsVolumePath());
    return true;
}

std::vector<uint8_t> MountedDevicesMbrForm(uint32_t diskSignature, uint64_t byteOffset) {
    // Four bytes of signature, then eight of offset, both little-endian: 0x12345678 and 0x100000
    // give 78 56 34 12 00 00 10 00 00 00 00 00.
    std::vector<uint8_t> data(12);
    std::memcpy(data.data(), &diskSignature, 4);
    std::memcpy(data.data() + 4, &byteOffset, 8);
    return data;
}

std::vector<uint8_t> MountedDevicesGptForm(const GUID& partitionGuid) {
    // An 8-byte tag and the 16 GUID bytes as they lie in memory. Values are compared whole, so the
    // length of 24 matters as much as the content.
    std::vector<uint8_t> data(24);
    std::memcpy(data.data(), "DMIO:ID:", 8);
    std::memcpy(data.data() + 8, &partitionGuid, 16);
    return data;
}

bool RewriteMountedDevicesValues(const WString& windowsVolumePath, const std::vector<uint8_t>& from,
                                 const std::vector<uint8_t>& to) {
    return RewriteMountedDevicesValues(windowsVolumePath, MountedDevicesRewrites{{from, to}});
}

bool RewriteMountedDevicesValues(const WString& windowsVolumePath, const MountedDevicesRewrites& rewrites) {
    // The hive is changed in memory and written once: a run stopped at any point leaves all
    // matching values rewritten or none (the copy of the hive is written back into the volume
    // as one crash-safe change). A mount under the fixed name left by an earlier run goes first.
    UnloadOfflineHive(kMountSystem);
    const WString hive = sysfiles::Join(windowsVolumePath, "\\Windows\\System32\\Config\\System");
    // The volume's disk stays locked from reading the hive to writing it back, so that no other
    // writer changes it in between.
    std::unique_ptr<platform::DiskLock> diskLock;
    platform::VolumeRecord volume;
    std::string name = sysfiles::Narrow(windowsVolumePath);
    // The path is tried as a volume name first, then its first character as a drive letter. When
    // neither finds a volume, diskLock stays empty and the work goes on without it.
    if (platform::FindVolumeByName(name, &volume) ||
        platform::FindVolumeByLetter(name.empty() ? 0 : name[0], &volume)) {
        diskLock = std::make_unique<platform::DiskLock>(volume.diskNumber);
        if (!diskLock->Held()) {
            CLogWriter::Log("MountedDevices: the disk of %s cannot be locked; the hive is left as it was",
                            name.c_str());
            return false;
        }
    }
    std::string hivePath;
    if (!platform::ResolveWindowsPath(sysfiles::Narrow(hive), &hivePath)) return false;
    DWORD error = ERROR_SUCCESS;
    // Created after diskLock and so destroyed before it: the hive is closed while the disk is
    // still locked, on the early returns too.
    std::unique_ptr<platform::HiveFile> file = platform::HiveFile::Open(hivePath, true, &error);
    if (!file) return false;
    // The values are listed into a separate vector first, so SetValue does not change what the
    // loop walks over.
    std::vector<platform::HiveValue> values;
    if (file->ListValues("MountedDevices", &values) != ERROR_SUCCESS) return false;
    for (const platform::HiveValue& value : values) {
        const auto rewrite =
            std::find_if(rewrites.begin(), rewrites.end(), [&](const auto& r) { return value.data == r.first; });
        if (rewrite == rewrites.end()) continue;
        const std::vector<uint8_t>& to = rewrite->second;
        if (file->SetValue("MountedDevices", value.name, REG_BINARY, to.data(), to.size()) != ERROR_SUCCESS) {
            CLogWriter::Log("MountedDevices: a value could not be rewritten; the hive is left as it was");
            return false;
        }
    }
    // With no matching value nothing is dirty, so the hive is not written and the result is still
    // true.
    return !file->IsDirty() || file->Commit() == ERROR_SUCCESS;
}
