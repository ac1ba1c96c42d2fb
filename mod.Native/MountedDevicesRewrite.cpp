#include "MountedDevicesRewrite.h"

#include <cstring>
#include <string>
#include <vector>

#include <DeviceItems.h>
#include <LogWriter.h>

#include "CommonMbrGptConvertCodes.h"
#include "SystemFileOfflineHive.h"

using sysfiles::WString;

uint32_t CChangeBIOSReg::Init(uint32_t diskSignature, uint64_t systemStart, uint64_t windowsStart,
                              uint32_t bytesPerSector) {
    if (uint32_t status = CGenSystemFileBase::Init(diskSignature, systemStart, windowsStart, bytesPerSector))
        return status;
    auto* gpt = InterfaceCast<IPartitionEntryGPT>(WindowsPartition());
    if (!gpt) return CONVERT_ERR_LOCATE_PARTITIONS;
    gpt->GetPartitionGuid(&m_windowsGuid);
    return 0;
}

bool CChangeBIOSReg::Apply() {
    if (!HasBootVolumePath() || !UpdateMountedDevices()) return false;
    FlushVolume(WindowsVolumePath());
    return true;
}

std::vector<uint8_t> MountedDevicesMbrForm(uint32_t diskSignature, uint64_t byteOffset) {
    std::vector<uint8_t> data(12);
    std::memcpy(data.data(), &diskSignature, 4);
    std::memcpy(data.data() + 4, &byteOffset, 8);
    return data;
}

std::vector<uint8_t> MountedDevicesGptForm(const GUID& partitionGuid) {
    std::vector<uint8_t> data(24);
    std::memcpy(data.data(), "DMIO:ID:", 8);
    std::memcpy(data.data() + 8, &partitionGuid, 16);
    return data;
}

bool RewriteMountedDevicesValues(const WString& windowsVolumePath, const std::vector<uint8_t>& from,
                                 const std::vector<uint8_t>& to) {
    const WString hive = sysfiles::Join(windowsVolumePath, "\\Windows\\System32\\Config\\System");
    COfflineHiveMount mount(kMountSystem, hive.c_str());
    if (!mount.IsLoaded()) return false;
    COfflineKey key(u"TempSystem\\MountedDevices");
    if (!key) return false;

    // Every matching value is found first, then all are rewritten; a rewrite that fails puts
    // back the values already changed.
    struct Change {
        WString name;
        std::vector<uint8_t> old;
    };
    std::vector<Change> changes;
    std::vector<char16_t> name(16384);
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        if (!EnumOfflineValueName(key.Get(), index, name.data(), &length)) break;
        uint8_t data[1024];
        DWORD size = sizeof data;
        const WString valueName(name.data(), length);
        if (!QueryOfflineValue(key.Get(), valueName.c_str(), data, &size)) continue;
        if (size == from.size() && std::memcmp(data, from.data(), size) == 0)
            changes.push_back({valueName, std::vector<uint8_t>(data, data + size)});
    }
    for (size_t i = 0; i < changes.size(); ++i) {
        if (SetOfflineValue(key.Get(), changes[i].name.c_str(), REG_BINARY, to.data(), static_cast<DWORD>(to.size())))
            continue;
        CLogWriter::Log("MountedDevices: a value could not be rewritten; the values changed before are restored");
        while (i-- > 0)
            SetOfflineValue(key.Get(), changes[i].name.c_str(), REG_BINARY, changes[i].old.data(),
                            static_cast<DWORD>(changes[i].old.size()));
        return false;
    }
    return true;
}
