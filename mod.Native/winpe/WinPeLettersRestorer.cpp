/*
 * Gives the volumes of a running Windows PE the drive letters that an installed Windows recorded
 * for them. EnumerateVolumes fills m_volumes with live volumes under identity keys,
 * COfflineWindowsFinder finds the installed Windows, ScanMountedDevices notes the wanted letters,
 * and ApplyDriveLetters changes the mount points, so loading has to come first. A key is signature
 * and offset for MBR, 0 and the CRC-64 of the partition GUID for GPT, or a running number with the
 * sums of a device path's prefix and whole. Code that builds or looks up keys must agree on this.
 */
#include "WinPeLettersRestorer.h"

#include <cstring>
#include <vector>

#include <HiveAccess.h>
#include <LogWriter.h>
#include <platform/WinRegistry.h>
#include <platform/WinVolume.h>

#include "SystemFileText.h"
#include "WinPeLettersCrc64.h"
#include "WinPeLettersFinder.h"
#include "WinPeLetters.h"

namespace {

constexpr DWORD kNameChars = 16384;

bool StartsWithNoCase(const std::u16string& text, const char16_t* prefix) {
    const std::u16string p(prefix);
    return text.size() >= p.size() && sysfiles::SameTextNoCase(text.substr(0, p.size()), p);
}

// "\DosDevices\X:" gives "X:"; "#{..." gives ""; false for every other name. Only a single
// drive letter is accepted from the hive: the result becomes a mount point.
bool LetterOfValueName(const std::u16string& name, std::u16string* letter) {
    if (StartsWithNoCase(name, u"\\DosDevices\\")) {
        // The prefix has 12 characters, so "\DosDevices\C:" leaves "C:".
        const std::u16string rest = name.substr(12);
        if (rest.size() != 2 || rest[1] != u':') return false;
        char16_t c = rest[0];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        if (c < u'A' || c > u'Z') return false;
        *letter = std::u16string(1, c) + u":";
        return true;
    }
    if (name.size() >= 2 && name[0] == u'#' && name[1] == u'{') {
        // An empty letter is a valid result here: the entry records a volume without a drive
        // letter.
        letter->clear();
        return true;
    }
    return false;
}

std::u16string MountPointOf(const std::u16string& letter) { return letter.empty() ? letter : letter + u"\\"; }

bool SameFirstCharacter(const std::u16string& a, const std::u16string& b) {
    // A missing letter counts as 0, so two empty mount points are the same and an empty one
    // differs from each letter.
    const char16_t x = a.empty() ? 0 : a[0], y = b.empty() ? 0 : b[0];
    return x == y;
}

// An open hive and key of the offline-hive library, closed on every way out.
struct COfflineMountedDevices {
    HANDLE hive = nullptr;
    HKEY key = nullptr;
    ~COfflineMountedDevices() {
        if (key) RegAPI::RegCloseKey(key);
        if (hive) RegAPI::CloseHive(&hive);
    }
};

}  // namespace

bool CDriveLetterRestorer::KeyFromMountedDeviceValue(const uint8_t* data, size_t length, VolumeKey* key) const {
    if (!data || !key) return false;
    if (length == 12) {
        uint32_t signature;
        uint64_t offset;
        std::memcpy(&signature, data, 4);
        std::memcpy(&offset, data + 4, 8);
        *key = {signature, offset, 0};
        return true;
    }
    if (length == 24 && std::memcmp(data, "DMIO:ID:", 8) == 0) {
        *key = {0, ComputeCrc64(data + 8, 16), 0};
        return true;
    }
    const size_t prefix = DevicePathPrefixLength(data, length);
    if (prefix == 0) return false;
    const uint64_t prefixSum = ComputeCrc64(data, prefix), fullSum = ComputeCrc64(data, length);
    // Volumes with one prefix, such as two sticks of the same model, are numbered 0, 1 and so on
    // without gaps, which the walk in ScanMountedDevices relies on. The probe passes 0 as the
    // third field, so it counts on the map's order leaving that field out.
    uint32_t j = 0;
    while (m_volumes.count(VolumeKey{j, prefixSum, 0})) ++j;
    *key = {j, prefixSum, fullSum};
    return true;
}

// Uses the running system's own MountedDevices data first, by volume name and then by letter. The
// partition is read from the disk only for a fixed drive without such data.
bool CDriveLetterRestorer::KeyFromLiveVolume(void* liveKey, const std::u16string& volumeName, char16_t letter,
                                             VolumeKey* key) const {
    std::vector<uint8_t> data(2048);
    auto query = [&](const std::u16string& name) {
        // Set anew for each query, because the call overwrites it with the length found.
        DWORD size = static_cast<DWORD>(data.size());
        if (!liveKey || RegQueryValueExW(static_cast<HKEY>(liveKey), name.c_str(), nullptr, nullptr, data.data(),
                                         &size) != ERROR_SUCCESS)
            return false;
        return KeyFromMountedDeviceValue(data.data(), size, key);
    };
    // "\\?\Volume{...}\" is named "\??\Volume{...}" in MountedDevices.
    std::u16string deviceName = sysfiles::WithoutTrailingBackslash(volumeName);
    if (deviceName.compare(0, 4, u"\\\\?\\") == 0) deviceName.replace(0, 4, u"\\??\\");
    if (query(deviceName)) return true;
    if (letter && query(std::u16string(u"\\DosDevices\\") + letter + u":")) return true;
    if (GetDriveTypeW(volumeName.c_str()) != DRIVE_FIXED) return false;

    // The partition data of the volume: MBR signature and offset, or the GPT partition GUID.
    const std::u16string device = sysfiles::WithoutTrailingBackslash(volumeName);
    HANDLE volume = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE)
        volume = CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE || volume == nullptr) return false;
    PARTITION_INFORMATION_EX partition{};
    VOLUME_DISK_EXTENTS extents{};
    DWORD returned = 0;
    const bool havePartition = DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &partition,
                                               sizeof partition, &returned, nullptr);
    const bool haveExtents = DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents,
                                             sizeof extents, &returned, nullptr);
    CloseHandle(volume);
    if (!havePartition) return false;
    // These are the same 16 bytes that follow "DMIO:ID:" in a registry value, so both routes reach
    // the same key.
    if (partition.PartitionStyle == PARTITION_STYLE_GPT) {
        *key = {0, ComputeCrc64(&partition.Gpt.PartitionId, 16), 0};
        return true;
    }
    // Signature and offset name a place on one disk, so a volume spread over several extents gets
    // no key; the buffer has room for one extent only.
    if (partition.PartitionStyle != PARTITION_STYLE_MBR || !haveExtents || extents.NumberOfDiskExtents != 1)
        return false;
    const std::string diskPath = "\\\\.\\PhysicalDrive" + std::to_string(extents.Extents[0].DiskNumber);
    HANDLE disk = CreateFileA(diskPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (disk == INVALID_HANDLE_VALUE || disk == nullptr) return false;
    std::vector<uint8_t> layout(2048);
    const bool haveLayout = DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout.data(),
                                            static_cast<DWORD>(layout.size()), &returned, nullptr);
    CloseHandle(disk);
    if (!haveLayout) return false;
    DRIVE_LAYOUT_INFORMATION_EX header;
    // Copies only the fixed part ahead of the partition entries, where the signature lies. The
    // rest of header stays unset and must not be read.
    std::memcpy(&header, layout.data(), offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry));
    *key = {header.Mbr.Signature, static_cast<uint64_t>(partition.StartingOffset.QuadPart), 0};
    return true;
}

uint32_t CDriveLetterRestorer::EnumerateVolumes() {
    HKEY live = nullptr;
    // Without the live key, a fixed volume can still get its key from the partition data.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\MountedDevices", 0, KEY_READ, &live) != ERROR_SUCCESS)
        live = nullptr;
    char16_t name[MAX_PATH] = {};
    HANDLE find = FindFirstVolumeW(name, MAX_PATH);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            VolumeRecord record;
            record.volumeName = sysfiles::FromBuffer(name, MAX_PATH);
            std::vector<char16_t> paths(4096);
            DWORD needed = 0;
            // The paths come back as null-terminated strings in a row, ended by an empty one.
            if (GetVolumePathNamesForVolumeNameW(name, paths.data(), static_cast<DWORD>(paths.size()), &needed)) {
                // The first letter path ("X:\") is the volume's current mount point.
                for (const char16_t* p = paths.data(); *p; p += sysfiles::FromBuffer(p, paths.size()).size() + 1) {
                    const std::u16string path = sysfiles::FromBuffer(p, paths.size());
                    // Accepts "D:\" and passes over folder mount points such as "C:\Data\".
                    if (path.size() == 3 && path[1] == u':' && path[2] == u'\\') {
                        record.currentMountPoint = path;
                        break;
                    }
                }
            }
            // A volume that has no letter now stays without one unless the installed
            // Windows gives it one.
            record.keepWithoutLetter = record.currentMountPoint.empty() ? 1 : 0;
            VolumeKey key;
            const char16_t letter = record.currentMountPoint.empty() ? 0 : record.currentMountPoint[0];
            // A volume without a key, or whose key is already present, is not recorded, so
            // ApplyDriveLetters leaves it alone.
            if (KeyFromLiveVolume(live, record.volumeName, letter, &key) && !m_volumes.count(key))
                m_volumes.emplace(key, record);
        } while (FindNextVolumeW(find, name, MAX_PATH));
        FindVolumeClose(find);
    }
    if (live) RegCloseKey(live);
    return 0;
}

uint32_t CDriveLetterRestorer::LoadFromInstalledWindows() {
    // A filled map means that volumes were already enumerated: a further call changes nothing and
    // returns 0.
    if (!m_volumes.empty()) return 0;
    if (uint32_t status = EnumerateVolumes()) return status;
    // No error dialogs to suppress on this platform while volumes are probed.
    std::u16string hivePath;
    // The first volume in key order that holds its own Windows decides, and the rest are not
    // searched.
    for (const auto& [key, record] : m_volumes) {
        if (!hivePath.empty()) break;
        if (GetDriveTypeW(record.volumeName.c_str()) != DRIVE_FIXED) continue;
        COfflineWindowsFinder finder(key, record.volumeName);
        if (finder.TryWindowsFolder(&hivePath)) break;
        if (finder.StartFind())
            while (hivePath.empty() && finder.NextWindowsFolder(&hivePath)) {
            }
    }
    // When nothing was found the path is empty and the result is kRestoreBadArgument, though the
    // volumes stay recorded.
    return LoadMountedDevices(hivePath);
}

uint32_t CDriveLetterRestorer::LoadFromWindowsRoot(const std::u16string& root) {
    if (!m_volumes.empty()) return 0;
    if (uint32_t status = EnumerateVolumes()) return status;
    // root has to end in a backslash; an empty root stays empty, which LoadMountedDevices turns
    // down.
    return LoadMountedDevices(root.empty() ? root : root + u"Windows\\System32\\config\\SYSTEM");
}

uint32_t CDriveLetterRestorer::LoadMountedDevices(const std::u16string& hivePath) {
    if (hivePath.empty()) return kRestoreBadArgument;
    COfflineMountedDevices hive;
    if (RegAPI::OpenHiveW(hivePath.c_str(), &hive.hive, false) != 0 || !hive.hive) return kRestoreReadFailed;
    if (RegAPI::RegOpenKeyExW(hive.hive, u"SYSTEM\\MountedDevices", 0, KEY_ALL_ACCESS, &hive.key) != 0 || !hive.key)
        return kRestoreReadFailed;
    DWORD values = 0, maxData = 0;
    char16_t keyClass[MAX_PATH] = {};
    DWORD classLength = MAX_PATH;
    // maxData is the size of the largest value, so one buffer serves them all. A key without
    // values counts as a failed read.
    if (RegAPI::RegQueryInfoKeyW(hive.key, keyClass, &classLength, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                 &maxData, nullptr, nullptr) != 0 ||
        values == 0 || maxData == 0)
        return kRestoreReadFailed;
    std::vector<uint8_t> data(maxData);
    // The scan reads these two fields while it fills them, so the results of an earlier scan have
    // to go first.
    for (auto& entry : m_volumes) {
        entry.second.matched = 0;
        entry.second.wantedMountPoint.clear();
    }
    std::vector<char16_t> letters(kNameChars);
    ScanMountedDevices(letters.data(), data.data(), hive.key, maxData, values);
    return 0;
}

uint32_t CDriveLetterRestorer::ScanMountedDevices(char16_t* letterBuffer, uint8_t* dataBuffer, void* key,
                                                  DWORD maxDataLength, DWORD valueCount) {
    if (!letterBuffer || !dataBuffer) return kRestoreBadArgument;
    for (DWORD index = 0; index < valueCount; ++index) {
        // The call replaces both lengths with what it read, so they are set to the full capacity
        // for each value.
        DWORD nameLength = kNameChars, type = REG_NONE, size = maxDataLength;
        if (RegAPI::RegEnumValueW(static_cast<HKEY>(key), index, letterBuffer, &nameLength, nullptr, &type, dataBuffer,
                                  &size) != 0)
            continue;
        std::u16string letter;
        if (!LetterOfValueName(std::u16string(letterBuffer, std::min<DWORD>(nameLength, kNameChars)), &letter))
            continue;

        // An MBR entry names one volume. If several values carry the same data, the one enumerated
        // last decides its letter.
        if (size == 12) {
            uint32_t signature;
            uint64_t offset;
            std::memcpy(&signature, dataBuffer, 4);
            std::memcpy(&offset, dataBuffer + 4, 8);
            auto it = m_volumes.find(VolumeKey{signature, offset, 0});
            if (it != m_volumes.end()) {
                it->second.matched = 1;
                it->second.wantedMountPoint = MountPointOf(letter);
            }
            continue;
        }

        uint64_t prefixSum, fullSum;
        // For a GPT entry the sum of the GUID bytes takes the place of the prefix sum and fullSum
        // is 0, as in the key of the live volume.
        if (size > 8 && std::memcmp(dataBuffer, "DMIO:ID:", 8) == 0) {
            prefixSum = ComputeCrc64(dataBuffer + 8, size - 8);
            fullSum = 0;
        } else {
            const size_t prefix = DevicePathPrefixLength(dataBuffer, size);
            if (prefix == 0) continue;
            prefixSum = ComputeCrc64(dataBuffer, prefix);
            fullSum = ComputeCrc64(dataBuffer, size);
        }

        // Exact owners: the volumes the installed Windows knew under exactly this identity.
        uint32_t visited = 0, lastOwnerWasMatched = 0;
        // Walks the numbers of this prefix up to the first unused one. Say volume A has full sum
        // 11 and B has 22. A value for D: with sum 11 gives A "D:\" and clears letter, so the
        // fallback is skipped. A value for E: with sum 33 has no exact owner and goes to B, still
        // unmatched. A value for G: with sum 22 then gives B "G:\" and turns letter into "E:",
        // which the fallback offers to another unmatched volume.
        for (uint32_t j = 0;; ++j) {
            auto it = m_volumes.find(VolumeKey{j, prefixSum, 0});
            if (it == m_volumes.end()) break;
            ++visited;
            VolumeRecord& record = it->second;
            if (it->first.third != fullSum) continue;
            // Read before matched is set below, because the fallback asks whether an earlier value
            // had already served this owner.
            lastOwnerWasMatched = record.matched;
            const char16_t wantedBefore = record.wantedMountPoint.empty() ? 0 : record.wantedMountPoint[0];
            record.matched = 1;
            record.wantedMountPoint = MountPointOf(letter);
            // The letter now names the drive that volume wanted before, or nothing.
            if (!letter.empty()) {
                if (wantedBefore)
                    letter[0] = wantedBefore;
                else
                    letter.clear();
            }
        }
        // Fallback owner: the first still unmatched volume of the same device prefix.
        if (visited && (lastOwnerWasMatched || !letter.empty())) {
            // Numbers below visited are known to exist. At most one volume is served, and with an
            // empty letter it is marked as matched without a mount point.
            for (uint32_t j = 0; j < visited; ++j) {
                auto it = m_volumes.find(VolumeKey{j, prefixSum, 0});
                if (it == m_volumes.end() || it->second.matched) continue;
                it->second.wantedMountPoint = MountPointOf(letter);
                it->second.matched = 1;
                break;
            }
        }
    }
    return 0;
}

uint32_t CDriveLetterRestorer::ApplyDriveLetters() {
    // Outdated letters are all released before new ones are given out, so that two volumes can
    // swap C: and D:. currentMountPoint keeps the old text, which the last pass needs.
    for (auto& [key, record] : m_volumes) {
        (void)key;
        if (!SameFirstCharacter(record.currentMountPoint, record.wantedMountPoint) && !record.currentMountPoint.empty())
            DeleteVolumeMountPointW(record.currentMountPoint.c_str());
    }
    for (auto& [key, record] : m_volumes) {
        (void)key;
        if (!SameFirstCharacter(record.currentMountPoint, record.wantedMountPoint) && record.matched &&
            !record.wantedMountPoint.empty() &&
            SetVolumeMountPointW(record.wantedMountPoint.c_str(), record.volumeName.c_str()))
            record.currentMountPoint = record.wantedMountPoint;
    }
    for (auto& [key, record] : m_volumes) {
        (void)key;
        // A volume is settled when it is matched and either holds its wanted letter, or wants none
        // and had none at the start.
        if (record.matched && ((!record.wantedMountPoint.empty() &&
                                SameFirstCharacter(record.wantedMountPoint, record.currentMountPoint)) ||
                               (record.wantedMountPoint.empty() && record.keepWithoutLetter)))
            continue;
        // Asks again for the letter released in the first pass. This fails if another volume has
        // taken it by now, and the search below then settles for the first letter from C to Y that
        // is accepted.
        if (!record.currentMountPoint.empty() &&
            SetVolumeMountPointW(record.currentMountPoint.c_str(), record.volumeName.c_str()))
            continue;
        for (char16_t c = u'C'; c <= u'Y'; ++c) {
            const std::u16string mountPoint = std::u16string(1, c) + u":\\";
            if (SetVolumeMountPointW(mountPoint.c_str(), record.volumeName.c_str())) {
                record.currentMountPoint = mountPoint;
                break;
            }
        }
    }
    return 0;
}

uint32_t RestoreWindowsPeDriveLetters() {
    CDriveLetterRestorer restorer;
    const uint32_t loaded = restorer.LoadFromInstalledWindows();
    // Runs even after a failed load, whose code is still what the caller gets.
    restorer.ApplyDriveLetters();
    return loaded;
}
