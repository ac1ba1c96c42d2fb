/*
 * Finds the system and Windows partitions of a disk, reads the installed Windows' version, and
 * supplies the copy, sizing, flush and device-name helpers that boot-file generators build on.
 * Init fills the shared state in order: partitions by start sector, then volume paths, then
 * version, then firmware calls; the accessors mean something only after it returned 0. The file
 * helpers are static and need no Init, and the free functions at the end resolve partitions and
 * volumes through NT object-manager links.
 */
#include "SystemFileBase.h"

#include <cstdlib>

#include <DeviceItems.h>
#include <LogWriter.h>
#include <platform/WinDisk.h>
#include <platform/WinFile.h>
#include <platform/WinFirmware.h>
#include <platform/WinHost.h>

#include "CommonMbrGptConvertCodes.h"
#include "NtNamespace.h"
#include "SystemFilePeImage.h"

using sysfiles::WString;

void BindFirmwareEntries(GetFirmwareVariableFn* get, SetFirmwareVariableFn* set) {
    *get = reinterpret_cast<GetFirmwareVariableFn>(platform::GetKernel32Export("GetFirmwareEnvironmentVariableW"));
    *set = reinterpret_cast<SetFirmwareVariableFn>(platform::GetKernel32Export("SetFirmwareEnvironmentVariableW"));
}

// Tells UEFI from the error code alone: a call that succeeds, or fails with anything but
// ERROR_NOACCESS, counts as no UEFI. A null pointer, left when Init did not bind the calls, gives
// false as well.
bool ProbeUefiFirmware(GetFirmwareVariableFn get) {
    if (!get) return false;
    uint8_t buffer[64];
    if (get(u"", u"{00000000-0000-0000-0000-000000000000}", buffer, sizeof buffer)) return false;
    return GetLastError() == ERROR_NOACCESS;
}

bool RunningWindowsIsVistaOrLater() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    // XP reports 5.1 and gives false, Vista reports 6.0 and gives true. This is the running
    // system, not the installed one that ReadTargetOsVersion looks at.
    return GetVersionExA(&info) && info.dwMajorVersion > 5;
}

bool PartitionVolumePath(IManagerItem* partition, WString* path) {
    // Cleared before the lookups, so a caller that reuses its string does not keep the previous
    // partition's path.
    path->clear();
    IManager* model = partition ? partition->GetManager() : nullptr;
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    const char* text = volumes ? volumes->GetVolumePath(partition) : nullptr;
    if (!text) return false;
    *path = sysfiles::WithoutTrailingBackslash(sysfiles::Widen(text));
    return true;
}

CGenSystemFileBase::CGenSystemFileBase(IManagerItem* disk) : m_disk(disk) {}

uint32_t CGenSystemFileBase::Init(uint32_t diskSignature, uint64_t systemStart, uint64_t windowsStart,
                                  uint32_t bytesPerSector) {
    m_diskSignature = diskSignature;
    m_systemStart = systemStart;
    m_windowsStart = windowsStart;
    m_bytesPerSector = bytesPerSector;

    auto* partitions = m_disk ? InterfaceCast<IPartitionManager>(m_disk) : nullptr;
    if (IIterator* it = partitions ? partitions->GetPartitions() : nullptr) {
        while (IObject* object = it->Next()) {
            auto* item = static_cast<IManagerItem*>(object->GetInterface(InterfaceNameOf<IManagerItem>()));
            auto* entry = InterfaceCast<IPartitionEntry>(object);
            if (!item || !entry) continue;
            const auto start = static_cast<uint64_t>(entry->GetStartSector());
            // Two separate tests, because one partition may be both the system and the Windows
            // partition.
            if (start == systemStart) m_systemPartition = item;
            if (start == windowsStart) m_windowsPartition = item;
        }
        it->Release();
    }
    if (!m_systemPartition || !m_windowsPartition) return CONVERT_ERR_LOCATE_PARTITIONS;
    IManager* model = m_disk->GetManager();
    if (!model || !model->GetVolumeManager()) return CONVERT_ERR_LOCATE_PARTITIONS;

    WString path;
    if (!PartitionVolumePath(m_windowsPartition, &path) || path.empty()) return CONVERT_ERR_LOCATE_PARTITIONS;
    m_windowsVolumePath = path;
    // A system partition without a volume is accepted: its path stays empty and the firmware calls
    // stay unbound. One whose volume has an empty path is an error.
    if (PartitionVolumePath(m_systemPartition, &path)) {
        if (path.empty()) return CONVERT_ERR_LOCATE_PARTITIONS;
        m_systemVolumePath = path;
    }
    if (!ReadTargetOsVersion()) return CONVERT_ERR_LOCATE_PARTITIONS;
    if (!m_systemVolumePath.empty() && IsVistaOrLater()) BindFirmwareEntries(&m_getVariable, &m_setVariable);
    return 0;
}

bool CGenSystemFileBase::ReadTargetOsVersion() {
    if (m_windowsVolumePath.empty()) return false;
    // The version comes from the ntdll.dll on the Windows volume, so the volume path must be set
    // before this is called.
    const std::string path = sysfiles::Narrow(m_windowsVolumePath) + "\\Windows\\System32\\ntdll.dll";
    PeImageInfo info{};
    if (!ReadPeImageInfo(path.c_str(), &info)) return false;
    // Major version in the high half, minor in the low: 6.1 becomes 0x0000000600000001, so
    // versions compare as plain numbers.
    m_targetVersion = (static_cast<uint64_t>(info.osMajor) << 32) + info.osMinor;
    m_bitness = info.machineBitness == 64 ? 64 : 32;
    return true;
}

bool CGenSystemFileBase::CopyFileReplacing(const WString& target, const WString& source) {
    // A read-only file cannot be deleted, so its attributes are reset first. Both results are
    // ignored since the target may not exist; CopyFileW decides. If the copy fails, the earlier
    // target is already gone.
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(target.c_str());
    return CopyFileW(source.c_str(), target.c_str(), FALSE) != 0;
}

bool CGenSystemFileBase::IsDirectory(const WString& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
    // pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CGenSystemFileBase::EnsureDirectory(const WString& path, const WString& volumePath) {
    if (path.size() >= sysfiles::kMaxPath) return false;
    auto ensure = [](const WString& folder) {
        // The second look covers a folder that someone else created between the check and the
        // call.
        return IsDirectory(folder) || CreateDirectoryW(folder.c_str(), nullptr) || IsDirectory(folder);
    };
    // The path must begin with volumePath; the search starts behind the backslash that follows it.
    // With volume "C:" and path "C:\Boot\Fonts" the loop makes "C:\Boot", and the last line makes
    // the full path.
    for (size_t at = path.find(u'\\', volumePath.size() + 1); at != WString::npos; at = path.find(u'\\', at + 1))
        if (!ensure(path.substr(0, at))) return false;
    return ensure(path);
}

bool CGenSystemFileBase::CopyDirectoryTree(const WString& target, const WString& source, unsigned options,
                                           const WString& targetVolumePath) {
    // A missing source counts as nothing to copy, not as a failure, and the target folder is then
    // not created.
    if (!IsDirectory(source)) return true;
    if (!EnsureDirectory(target, targetVolumePath)) return false;

    const WString pattern = source + u"\\*";
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        const WString name = sysfiles::FromBuffer(entry.cFileName, MAX_PATH);
        const bool directory = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        // Keeps "." and ".." from sending the recursion in circles; other folders whose names
        // start with a dot are left out too. The continue still reaches the loop condition, so the
        // search moves on.
        if (directory && !name.empty() && name[0] == u'.') continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // Links on the source volume are neither followed nor copied.
            CLogWriter::Log("CopyDirectoryTree: link skipped: %s", sysfiles::Narrow(source + u"\\" + name).c_str());
            continue;
        }
        const WString from = source + u"\\" + name;
        const WString to = target + u"\\" + name;
        // An overlong path ends the whole copy with false; what was copied before it stays in
        // place.
        if (from.size() >= sysfiles::kMaxPath || to.size() >= sysfiles::kMaxPath) {
            ok = false;
        } else if (!directory) {
            // Without ReplaceExisting an existing file is still overwritten, but a read-only or
            // hidden one makes the copy fail.
            ok = (options & ReplaceExisting) ? CopyFileReplacing(to, from)
                                             : CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
            if (ok && (options & CopySecurity)) CopyDacl(to, from);
        } else {
            ok = EnsureDirectory(to, targetVolumePath);
            if (ok && (options & CopySecurity)) CopyDacl(to, from);
            if (ok) ok = CopyDirectoryTree(to, from, options, targetVolumePath);
        }
    } while (ok && FindNextFileW(find, &entry));
    FindClose(find);
    return ok;
}

namespace {

// Rounds up to full clusters: 5000 bytes at 4096 give 8192, and 0 stays 0. The cluster size must
// not be zero.
uint64_t WholeClusters(uint64_t bytes, uint64_t cluster) { return (bytes + cluster - 1) / cluster * cluster; }

// A folder entry of that name: its short entry and the long-name entries before it.
uint64_t EntryBytes(const WString& name) { return 32 * (1 + (name.size() + 12) / 13); }

// Leaves out the same dot folders and links as CopyDirectoryTree, so a change to the rules there
// belongs here too. A folder holding only a 5000-byte "bootmgr" takes, at 4096 per cluster, 8192
// for the file and 4096 for its 128 bytes of entries, 12288 together. Folders more than 32 levels
// down add nothing.
uint64_t TreeRoomAt(const WString& source, uint64_t cluster, int depth) {
    if (depth > 32 || !CGenSystemFileBase::IsDirectory(source)) return 0;
    // Starts with the two 32-byte entries "." and "..".
    uint64_t entries = 64, room = 0;
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW((source + u"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const WString name = sysfiles::FromBuffer(entry.cFileName, MAX_PATH);
            const bool folder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            if ((folder && !name.empty() && name[0] == u'.') || (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                continue;
            entries += EntryBytes(name);
            room += folder ? TreeRoomAt(source + u"\\" + name, cluster, depth + 1)
                           : WholeClusters(uint64_t(entry.nFileSizeHigh) << 32 | entry.nFileSizeLow, cluster);
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    return room + WholeClusters(entries, cluster);
}

}  // namespace

uint64_t CGenSystemFileBase::TreeRoom(const WString& source, uint64_t clusterBytes) {
    // The zero check keeps WholeClusters from dividing by zero.
    return clusterBytes ? TreeRoomAt(source, clusterBytes, 0) : 0;
}

uint64_t CGenSystemFileBase::FileBytes(const WString& path) {
    WIN32_FIND_DATAW entry{};
    // Takes the size from the directory entry, without opening the file itself. An empty file and
    // a missing one both give 0.
    HANDLE find = FindFirstFileW(path.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return 0;
    FindClose(find);
    return uint64_t(entry.nFileSizeHigh) << 32 | entry.nFileSizeLow;
}

bool CGenSystemFileBase::CopyDacl(const WString&, const WString&) {
    // The volumes' file systems are reached here without their access-control lists; nothing to
    // carry over.
    return true;
}

bool CGenSystemFileBase::FlushVolume(const WString& volumePath) {
    // Without a trailing backslash the path opens the volume itself, not its root folder, and
    // flushing that handle covers the volume's open files. True says only that the volume could be
    // opened.
    HANDLE volume = CreateFileW(volumePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE || volume == nullptr) return false;
    DWORD returned = 0;
    DeviceIoControl(volume, FSCTL_ALLOW_EXTENDED_DASD_IO, nullptr, 0, nullptr, 0, &returned, nullptr);
    FlushFileBuffers(volume);
    CloseHandle(volume);
    return true;
}

bool QuerySymbolicLink(const WString& name, WString* target) {
    // UNICODE_STRING holds its length as a 16-bit count of bytes; 0x7FFF characters are 65534
    // bytes, the most that fits.
    if (!target || name.empty() || name.size() > 0x7FFF) return false;
    WString copy = name;
    UNICODE_STRING unicodeName{static_cast<uint16_t>(2 * copy.size()), static_cast<uint16_t>(2 * copy.size()),
                               &copy[0]};
    OBJECT_ATTRIBUTES attributes{sizeof(OBJECT_ATTRIBUTES), nullptr, &unicodeName,
                                 OBJ_CASE_INSENSITIVE,      nullptr, nullptr};
    HANDLE link = nullptr;
    if (ZwOpenSymbolicLinkObject(&link, SYMBOLIC_LINK_QUERY, &attributes) != STATUS_SUCCESS) return false;
    char16_t buffer[260] = {};
    UNICODE_STRING text{0, sizeof buffer, buffer};
    uint32_t returned = 0;
    const NTSTATUS status = ZwQuerySymbolicLinkObject(link, &text, &returned);
    ZwClose(link);
    if (status != STATUS_SUCCESS) return false;
    // Length counts bytes and the text need not end in a zero, hence the halving and the explicit
    // length.
    target->assign(buffer, text.Length / 2);
    return true;
}

bool PartitionDevicePath(IManagerItem* partition, WString* device) {
    if (!partition || !device) return false;
    IManagerItem* disk = partition->GetParent();
    auto* entry = InterfaceCast<IPartitionEntry>(partition);
    auto* layoutReader = disk ? InterfaceCast<IDiskDriveLayoutReadWriter>(disk) : nullptr;
    auto* storage = disk ? InterfaceCast<IStorageDevice>(disk) : nullptr;
    auto* diskEntry = disk ? InterfaceCast<IDiskEntry>(disk) : nullptr;
    if (!entry || !layoutReader || !storage || !diskEntry || entry->GetPartitionType() == 0) return false;
    void* buffer = nullptr;
    if (!layoutReader->ReadDriveLayout(&buffer) || !buffer) return false;
    const auto* layout = static_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(buffer);
    // The drive layout knows partitions by byte offset, so the start sector is converted with the
    // disk's own sector size before the two are compared.
    const int64_t offset = entry->GetStartSector() * static_cast<int64_t>(storage->GetSectorSize());
    int number = -1;
    for (DWORD i = 0; i < layout->PartitionCount; ++i) {
        const PARTITION_INFORMATION_EX& e = layout->PartitionEntry[i];
        // Number 0 is passed over because Partition0 names the whole disk. The number is copied
        // out, so the layout buffer can be released before the name is built.
        if (e.StartingOffset.QuadPart == offset && e.PartitionNumber != 0) number = static_cast<int>(e.PartitionNumber);
    }
    IDiskDriveLayoutReadWriter::ReleaseDriveLayout(buffer);
    const char* deviceName = diskEntry->GetDeviceName();
    const std::string name = deviceName ? deviceName : "";
    // The disk number is read from the 18th character on: in "\\.\PhysicalDrive1" the text before
    // the digit is 17 characters long, which leaves 1. A shorter name has no digits to read.
    if (number < 0 || name.size() <= 17) return false;
    const std::string link =
        "\\Device\\Harddisk" + std::to_string(std::atoi(name.c_str() + 17)) + "\\Partition" + std::to_string(number);
    return QuerySymbolicLink(WString(link.begin(), link.end()), device);
}

bool MapDosDevice(const WString& volumePath, const WString& deviceName) {
    // A volume GUID path with its closing backslash has 49 characters, so the cut at 50 leaves it
    // whole.
    WString path = volumePath.substr(0, 50);
    if (!path.empty() && path.back() == u'\\') path.pop_back();
    if (path.rfind(u"\\\\?\\", 0) == 0) path = u"\\??\\" + path.substr(4);
    WString target;
    // Resolved before the old definition is touched, so a failed lookup leaves the device name as
    // it was.
    if (!QuerySymbolicLink(path, &target)) return false;
    // Definitions of one name stack up, so the latest is taken off before the new one goes on;
    // failure here just means there was none.
    DefineDosDeviceW(DDD_REMOVE_DEFINITION, deviceName.c_str(), nullptr);
    // The target is already an NT device path, so the raw flag keeps it from being converted as a
    // DOS path.
    return DefineDosDeviceW(DDD_RAW_TARGET_PATH, deviceName.c_str(), target.c_str()) != FALSE;
}

bool RemoveDosDevice(const WString& deviceName) {
    // With no target given, the most recent definition of the name is the one removed.
    return DefineDosDeviceW(DDD_REMOVE_DEFINITION, deviceName.c_str(), nullptr) != FALSE;
}
