// CChangeBIOSReg: rewrites, in the installed Windows' offline SYSTEM hive, the MountedDevices
// values that name a partition of the disk in GPT form ("DMIO:ID:" + partition GUID) into MBR
// form (disk signature + byte offset), so that Windows keeps its own and every other volume's
// drive letter after the disk has been turned from GPT into MBR.
#pragma once

#include "SystemFileExport.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "SystemFileBase.h"

// In the offline SYSTEM hive of the Windows volume, rewrites every MountedDevices value whose
// data equals from into to: all of them or, when one cannot be written, none. False when the
// hive or the key cannot be opened or a rewrite failed; true also when no value matched.
DW_NATIVE_EXPORT bool RewriteMountedDevicesValues(const sysfiles::WString& windowsVolumePath,
                                                  const std::vector<uint8_t>& from, const std::vector<uint8_t>& to);
// The same for several rewrites at once (each value's data compared with each from), in one
// write of the hive.
using MountedDevicesRewrites = std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>;
DW_NATIVE_EXPORT bool RewriteMountedDevicesValues(const sysfiles::WString& windowsVolumePath,
                                                  const MountedDevicesRewrites& rewrites);
// The two forms of a partition's MountedDevices value.
DW_NATIVE_EXPORT std::vector<uint8_t> MountedDevicesMbrForm(uint32_t diskSignature, uint64_t byteOffset);
DW_NATIVE_EXPORT std::vector<uint8_t> MountedDevicesGptForm(const GUID& partitionGuid);

class DW_NATIVE_EXPORT CChangeBIOSReg : public CGenSystemFileBase {
public:
    explicit CChangeBIOSReg(IManagerItem* disk) : CGenSystemFileBase(disk) {}

    // The base's result, else 0x10022 when the Windows partition has no GPT identity. Notes the
    // GPT identity and byte offset of every partition the MBR table keeps (all but the EFI
    // system and reserved partitions).
    uint32_t Init(uint32_t diskSignature, uint64_t systemStart, uint64_t windowsStart, uint32_t bytesPerSector);
    // True when the offline hive was processed (every matching value rewritten, or none).
    bool Apply();
    // A step no caller uses.
    int Reserved() { return 0; }

    const GUID& WindowsPartitionGuid() const { return m_windowsGuid; }

private:
    struct KeptPartition {
        GUID guid;
        uint64_t byteOffset;
    };
    // Every value naming a kept partition in GPT form, drive letters and volume names alike,
    // into the MBR form of the disk signature and the partition's offset; other values stay.
    bool UpdateMountedDevices();

    GUID m_windowsGuid{};
    std::vector<KeptPartition> m_kept;
};
