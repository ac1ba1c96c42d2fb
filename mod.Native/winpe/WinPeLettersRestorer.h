// CDriveLetterRestorer: in Windows PE, gives the machine's volumes the drive letters the
// installed Windows knows them by. One record per live volume, keyed by a three-part volume
// key built from MountedDevices data; the installed Windows' offline SYSTEM hive is read
// through the offline-hive library and the volumes are remounted: wanted letters first, every
// other volume back on its old letter or on the first free one from C: to Y:.
#pragma once

#include "SystemFileExport.h"

#include <cstdint>
#include <map>
#include <string>

#include <platform/HostTypes.h>

// A volume's key: MBR volumes {signature, byte offset, 0}; "DMIO:ID:" volumes {0, CRC-64 of
// the partition GUID, 0}; device-path volumes {index among equal prefixes, CRC-64 of the
// path up to its second '#', CRC-64 of the whole path}. Ordered by the first two fields.
struct VolumeKey {
    uint32_t first = 0;
    uint64_t second = 0;
    uint64_t third = 0;
    bool operator<(const VolumeKey& other) const {
        return first != other.first ? first < other.first : second < other.second;
    }
};

struct VolumeRecord {
    std::u16string volumeName;         // "\\?\Volume{guid}\"
    std::u16string currentMountPoint;  // "D:\" or empty
    std::u16string wantedMountPoint;   // the installed Windows' letter path, or empty
    uint32_t matched = 0;              // 1 once a MountedDevices value named this volume
    uint32_t keepWithoutLetter = 0;    // a matched volume without a wanted letter stays without one
};

// Result codes of the restorer.
constexpr uint32_t kRestoreReadFailed = 0xFFFF0001u;
constexpr uint32_t kRestoreBadArgument = 0xFFFF0002u;

class DW_NATIVE_EXPORT CDriveLetterRestorer {
public:
    CDriveLetterRestorer() = default;
    virtual ~CDriveLetterRestorer() = default;

    // Fills the map from the running system's volumes, finds an installed Windows on a fixed
    // volume and marks the volumes its MountedDevices names. 0 or an error code.
    uint32_t LoadFromInstalledWindows();
    // Remounts the volumes (remove, assign wanted, settle the rest); always 0.
    uint32_t ApplyDriveLetters();
    // One record per volume of the platform's volume table; 0.
    uint32_t EnumerateVolumes();
    // Reads an offline SYSTEM hive's MountedDevices and marks the map. 0, kRestoreBadArgument
    // for an empty path, kRestoreReadFailed when the hive, key or values cannot be read.
    uint32_t LoadMountedDevices(const std::u16string& hivePath);
    uint32_t ScanMountedDevices(char16_t* letterBuffer, uint8_t* dataBuffer, void* key, DWORD maxDataLength,
                                DWORD valueCount);
    bool KeyFromMountedDeviceValue(const uint8_t* data, size_t length, VolumeKey* key) const;
    // The key of a live volume: its MountedDevices value of the running system (by GUID name,
    // then by letter), else its partition data. liveKey is an open registry key or null.
    bool KeyFromLiveVolume(void* liveKey, const std::u16string& volumeName, char16_t letter, VolumeKey* key) const;
    // As LoadFromInstalledWindows with "Windows\System32\config\SYSTEM" below root.
    uint32_t LoadFromWindowsRoot(const std::u16string& root);

    std::map<VolumeKey, VolumeRecord>& Volumes() { return m_volumes; }

private:
    std::map<VolumeKey, VolumeRecord> m_volumes;
};
