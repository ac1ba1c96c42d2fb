/*
 * Prepares the EFI system partition of a disk so that the Windows installed there can start from
 * UEFI firmware. A constructor fills in the partitions, their volume paths and the version and
 * bitness of the target Windows, and the later steps work from these members. CopyBootFiles lays
 * out the folders and the loader; GenerateBcd then patches a template in memory and saves it as
 * the store in the folder CopyBootFiles fills. RoomNeeded and FilesWritten foretell that work
 * without writing, so a change to what is copied has to be repeated in both.
 */
#include "SystemFileUefi.h"

#include <cstring>

#include <DeviceItems.h>
#include <LogWriter.h>
#include <platform/WinFile.h>
#include <platform/WinHost.h>

#include "BcdTemplates.h"
#include "CommonMbrGptConvertCodes.h"
#include "MountedDevicesRewrite.h"
#include "NtNamespace.h"
#include "SystemFileAtomicWrite.h"
#include "SystemFileOfflineHive.h"
#include "SystemFilePeImage.h"

using sysfiles::WString;

namespace {

// Placeholder identities of the UEFI templates (Windows byte order).
constexpr GUID kDiskPlaceholder = {0x8A68CBBF, 0x9926, 0x4243, {0xBC, 0xA0, 0xCF, 0xD6, 0xB6, 0x8E, 0x2D, 0x4E}};
constexpr GUID kWindowsPlaceholder = {0xF010A2B2, 0xDC73, 0x465D, {0xB0, 0x59, 0xC0, 0xED, 0x34, 0xC5, 0x63, 0x16}};
constexpr GUID kEspPlaceholder = {0x36C9066D, 0x7754, 0x46D9, {0xBC, 0xD2, 0xE8, 0x3F, 0xA2, 0x15, 0x26, 0x12}};

// A missing item, or one without the file-system interface, counts as not FAT, so LocatePartitions
// refuses it.
bool IsFatFileSystem(IManagerItem* item) {
    auto* fs = item ? InterfaceCast<IFileSystemPartition>(item) : nullptr;
    if (!fs) return false;
    const int code = fs->GetFileSystemType();
    return code == devmodel::kFsFat12 || code == devmodel::kFsFat16 || code == devmodel::kFsFat32;
}

IManagerItem* AsItem(IObject* object) {
    return static_cast<IManagerItem*>(object->GetInterface(InterfaceNameOf<IManagerItem>()));
}

// Rounds up to whole clusters: with 4096-byte clusters 1 byte gives 4096, 4097 bytes give 8192 and
// 0 stays 0. The cluster size must not be 0, which RoomNeeded rules out beforehand.
uint64_t WholeClusters(uint64_t bytes, uint64_t cluster) { return (bytes + cluster - 1) / cluster * cluster; }

// What CGenSystemFileBase::CopyDirectoryTree writes below `target` (a path from the EFI system
// partition's root) copying `source`: the folder, then what it holds, folders whose name begins
// with a dot and links left out as it leaves them.
void TreeWritten(const WString& source, const std::string& target, int depth, std::vector<UefiWrittenFile>* out) {
    // Callers start at depth 1, so 32 nested levels are listed and deeper ones are dropped
    // silently. A source that is not a folder adds nothing, not even its target.
    if (depth > 32 || !CGenSystemFileBase::IsDirectory(source)) return;
    out->push_back({target, std::string(), true, false});
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW((source + u"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const WString name = sysfiles::FromBuffer(entry.cFileName, MAX_PATH);
        const bool folder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        // The dot test also drops "." and "..", which would otherwise send the walk back into the
        // same folder or its parent. Leaving out reparse points keeps it from following links out
        // of the tree. The continue still runs FindNextFileW, since that call is the loop's
        // condition.
        if (name.empty() || (folder && name[0] == u'.') || (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const std::string below = target + "\\" + sysfiles::Narrow(name);
        if (folder)
            TreeWritten(source + u"\\" + name, below, depth + 1, out);
        else
            out->push_back({below, sysfiles::Narrow(source + u"\\" + name), false, false});
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

}  // namespace

// With windowsOnly the EFI system partition's path stays empty, so CopyBootFiles and GenerateBcd
// refuse to run, while RoomNeeded and FilesWritten need only the Windows path.
CGenUEFISystemFile::CGenUEFISystemFile(IManagerItem* disk, uint32_t* status, bool windowsOnly) : m_disk(disk) {
    if (!disk) return;
    const uint32_t result = windowsOnly ? LocateWindowsPartition() : LocatePartitions();
    if (status) *status = result;
}

// The EFI system partition is known here only by its path, sectors and ordinal; m_esp stays null,
// so there is no item to read a real GPT identity from. The status speaks of the Windows partition
// alone: an empty path in esp does not change it.
CGenUEFISystemFile::CGenUEFISystemFile(IManagerItem* disk, const UefiEspPlace& esp, uint32_t* status) : m_disk(disk) {
    if (!disk) return;
    const uint32_t result = LocateWindowsPartition();
    m_espVolumePath = sysfiles::Widen(esp.volumePath);
    m_espStart = esp.startSector;
    m_espSize = esp.sectorCount;
    m_espOrdinal = esp.ordinal;
    // The running system's version decides here, not m_targetVersion. When this is skipped, both
    // function pointers stay null, and IsUefiFirmware probes with a null one.
    if (!m_espVolumePath.empty() && RunningWindowsIsVistaOrLater()) BindFirmwareEntries(&m_getVariable, &m_setVariable);
    if (status) *status = result;
}

CGenUEFISystemFile::CGenUEFISystemFile(IManagerItem* windowsPartition, IManagerItem* esp, int32_t* status)
    : m_disk(esp ? esp->GetParent() : nullptr), m_windowsPartition(windowsPartition), m_esp(esp) {
    const int32_t result = LocateFromItems();
    if (status) *status = result;
}

// Walks the partitions in the order the iterator gives them and stops at the first boot partition,
// taking the entry just before it as the EFI system partition. With a FAT partition followed by
// Windows, the first gets ordinal 1 and m_espOrdinal becomes 1. If Windows comes first there is no
// previous entry, m_esp stays null and the error status is returned.
uint32_t CGenUEFISystemFile::LocatePartitions() {
    auto* partitions = InterfaceCast<IPartitionManager>(m_disk);
    IIterator* it = partitions ? partitions->GetPartitions() : nullptr;
    // This early return also skips ReadTargetOsVersion, so version and bitness stay 0.
    if (!it) return CONVERT_ERR_LOCATE_PARTITIONS;
    IManagerItem* previous = nullptr;
    uint32_t previousPartitionOrdinal = 0, partitionOrdinal = 0;
    while (IObject* object = it->Next()) {
        IManagerItem* item = AsItem(object);
        auto* entry = InterfaceCast<IPartitionEntry>(object);
        const bool allocated = entry && entry->GetPartitionType() != 0;
        if (allocated) ++partitionOrdinal;
        auto* boot = InterfaceCast<IPartitionBootInfo>(object);
        if (boot && boot->IsBoot()) {
            m_windowsPartition = item;
            if (previous) {
                m_esp = previous;
                // The number the partition will have in the GPT the engine writes: partitions
                // only, unallocated stretches not counted.
                m_espOrdinal = previousPartitionOrdinal;
                if (auto* espEntry = InterfaceCast<IPartitionEntry>(previous)) {
                    m_espStart = static_cast<uint64_t>(espEntry->GetStartSector());
                    m_espSize = static_cast<uint64_t>(espEntry->GetSectorCount());
                }
            }
            break;
        }
        // An unallocated stretch becomes the previous entry too, with ordinal 0. One lying
        // directly before Windows is therefore chosen instead of a partition further ahead, and
        // the path and FAT checks below have to turn it down.
        previous = item;
        previousPartitionOrdinal = allocated ? partitionOrdinal : 0;
    }
    // Only the iterator is released. The item pointers kept in the members are borrowed: this
    // class never releases them, so the disk model must outlive their use.
    it->Release();

    uint32_t status = CONVERT_ERR_LOCATE_PARTITIONS;
    if (m_windowsPartition && m_esp) {
        // Both paths are fetched before either result is tested, because ReadTargetOsVersion can
        // use the Windows path even when the other one is missing.
        const bool windowsPath = PartitionVolumePath(m_windowsPartition, &m_windowsVolumePath);
        const bool espPath = PartitionVolumePath(m_esp, &m_espVolumePath);
        if (windowsPath && espPath && !m_windowsVolumePath.empty() && !m_espVolumePath.empty()) {
            // The partition becomes the EFI system partition: it must hold a FAT file system,
            // else the firmware could not start from it and a data partition would be retyped.
            if (IsFatFileSystem(m_esp))
                status = 0;
            else
                CLogWriter::Log("CGenUEFISystemFile: the partition before Windows holds no FAT file system");
        }
    }
    if (!m_espVolumePath.empty() && RunningWindowsIsVistaOrLater()) BindFirmwareEntries(&m_getVariable, &m_setVariable);
    ReadTargetOsVersion();
    return status;
}

uint32_t CGenUEFISystemFile::LocateWindowsPartition() {
    auto* partitions = InterfaceCast<IPartitionManager>(m_disk);
    if (IIterator* it = partitions ? partitions->GetPartitions() : nullptr) {
        while (IObject* object = it->Next()) {
            auto* boot = InterfaceCast<IPartitionBootInfo>(object);
            if (boot && boot->IsBoot()) {
                m_windowsPartition = AsItem(object);
                break;
            }
        }
        it->Release();
    }
    if (m_windowsPartition) PartitionVolumePath(m_windowsPartition, &m_windowsVolumePath);
    ReadTargetOsVersion();
    // Success is judged by the path, not by the item: a Windows partition without a volume path is
    // of no use to the later steps, which open files through it.
    return m_windowsVolumePath.empty() ? static_cast<uint32_t>(CONVERT_ERR_LOCATE_PARTITIONS) : 0u;
}

// Unlike LocatePartitions, this neither checks for FAT nor sets m_espOrdinal, which stays 0. The
// sector range is stored even if a path is missing, so it can be filled in while the status is -1.
int32_t CGenUEFISystemFile::LocateFromItems() {
    int32_t status = -1;
    if (m_windowsPartition && m_esp && m_disk) {
        const bool windowsPath = PartitionVolumePath(m_windowsPartition, &m_windowsVolumePath);
        const bool espPath = PartitionVolumePath(m_esp, &m_espVolumePath);
        if (windowsPath && espPath && !m_windowsVolumePath.empty() && !m_espVolumePath.empty()) status = 0;
        if (auto* espEntry = InterfaceCast<IPartitionEntry>(m_esp)) {
            m_espStart = static_cast<uint64_t>(espEntry->GetStartSector());
            m_espSize = static_cast<uint64_t>(espEntry->GetSectorCount());
        }
    }
    if (!m_espVolumePath.empty() && RunningWindowsIsVistaOrLater()) BindFirmwareEntries(&m_getVariable, &m_setVariable);
    ReadTargetOsVersion();
    return status;
}

void CGenUEFISystemFile::ReadTargetOsVersion() {
    // The installed Windows' own ntdll.dll tells its version and bitness; only when it cannot
    // be read outside Windows PE does the running system answer (as 64-bit).
    if (!m_windowsVolumePath.empty()) {
        PeImageInfo info{};
        const std::string path = sysfiles::Narrow(m_windowsVolumePath) + "\\Windows\\System32\\ntdll.dll";
        if (ReadPeImageInfo(path.c_str(), &info)) {
            // The major version sits in the upper 32 bits and the minor one in the lower, so plain
            // number comparison orders versions: 6.1 becomes 0x0000000600000001, which is below
            // 0x0000000A00000000 for 10.0.
            m_targetVersion = (static_cast<uint64_t>(info.osMajor) << 32) + info.osMinor;
            m_bitness = info.machineBitness == 64 ? 64 : 32;
            return;
        }
    }
    // Under Windows PE the running system is not the installed one, so its version would say
    // nothing about the target.
    if (platform::CurrentHostProfile().winPE) return;  // version and bitness stay 0
    OSVERSIONINFOA version{};
    // GetVersionExA fails unless the structure's size is filled in first.
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExA(&version))
        m_targetVersion = (static_cast<uint64_t>(version.dwMajorVersion) << 32) + version.dwMinorVersion;
    m_bitness = 64;
}

// Runs in a fixed order and stops at the first failure, leaving what was already copied in place.
// The first tree must come before the loader, which is copied from the bootmgfw.efi that tree has
// just put on the EFI system partition.
bool CGenUEFISystemFile::CopyBootFiles() {
    if (!HasVolumePaths()) return false;
    const unsigned options = CGenSystemFileBase::CopySecurity;
    const WString& esp = m_espVolumePath;
    const WString& windows = m_windowsVolumePath;
    if (!CGenSystemFileBase::CopyDirectoryTree(sysfiles::Join(esp, "\\EFI\\Microsoft\\Boot"),
                                               sysfiles::Join(windows, "\\Windows\\Boot\\EFI"), options, esp))
        return false;
    // CopyFileW creates no folders, so the loader's folder must exist before the copy.
    if (!CGenSystemFileBase::EnsureDirectory(sysfiles::Join(esp, "\\EFI\\Boot"), esp)) return false;
    // These are the default names UEFI firmware looks for on a volume when no boot entry leads it
    // elsewhere. A bitness other than 64, including an unknown 0, selects the 32-bit name.
    const WString loader =
        sysfiles::Join(esp, m_bitness == 64 ? "\\EFI\\Boot\\bootx64.efi" : "\\EFI\\Boot\\bootia32.efi");
    // FALSE lets the copy replace a loader that is already there.
    if (!CopyFileW(sysfiles::Join(esp, "\\EFI\\Microsoft\\Boot\\bootmgfw.efi").c_str(), loader.c_str(), FALSE))
        return false;
    if (!CGenSystemFileBase::CopyDirectoryTree(sysfiles::Join(esp, "\\EFI\\Microsoft\\Boot\\Fonts"),
                                               sysfiles::Join(windows, "\\Windows\\Boot\\Fonts"), options, esp))
        return false;
    return CGenSystemFileBase::CopyDirectoryTree(sysfiles::Join(esp, "\\EFI\\Microsoft\\Boot\\Resources"),
                                                 sysfiles::Join(windows, "\\Windows\\Boot\\Resources"), options, esp);
}

uint64_t CGenUEFISystemFile::RoomNeeded(uint64_t cluster) const {
    // A cluster size of 0 would make WholeClusters divide by zero. The 0 returned here means the
    // room is unknown, not that none is needed.
    if (m_windowsVolumePath.empty() || cluster == 0) return 0;
    const WString& windows = m_windowsVolumePath;
    // \EFI\Microsoft\Boot with Fonts and Resources below it.
    uint64_t room = CGenSystemFileBase::TreeRoom(sysfiles::Join(windows, "\\Windows\\Boot\\EFI"), cluster) +
                    CGenSystemFileBase::TreeRoom(sysfiles::Join(windows, "\\Windows\\Boot\\Fonts"), cluster) +
                    CGenSystemFileBase::TreeRoom(sysfiles::Join(windows, "\\Windows\\Boot\\Resources"), cluster);
    // \EFI, \EFI\Microsoft and \EFI\Boot, and the entries the root gains.
    room += 4 * cluster;
    // bootmgfw.efi is counted a second time because CopyBootFiles writes it twice, once within the
    // tree and once as the loader in \EFI\Boot.
    room += WholeClusters(CGenSystemFileBase::FileBytes(sysfiles::Join(windows, "\\Windows\\Boot\\EFI\\bootmgfw.efi")),
                          cluster);
    // The store, written beside the one it replaces, and written beside itself again when its
    // description goes in, each into free clusters before an old one is freed.
    const BcdTemplate chosen = SelectBcdTemplate(BcdFirmware::Uefi, m_targetVersion);
    // A 30000-byte template with 4096-byte clusters rounds up to 32768 bytes, so 65536 are added.
    room += 2 * WholeClusters(chosen.size, cluster);
    return room;
}

// Targets are relative to the partition's root and have no leading backslash. The second text is
// the source file; it stays empty for folders and for the store, which is not copied from the
// Windows volume.
std::vector<UefiWrittenFile> CGenUEFISystemFile::FilesWritten() const {
    std::vector<UefiWrittenFile> written;
    if (m_windowsVolumePath.empty()) return written;
    const WString& windows = m_windowsVolumePath;
    const auto folder = [&](const char* path) { written.push_back({path, std::string(), true, false}); };
    folder("EFI");
    folder("EFI\\Microsoft");
    TreeWritten(sysfiles::Join(windows, "\\Windows\\Boot\\EFI"), "EFI\\Microsoft\\Boot", 1, &written);
    folder("EFI\\Boot");
    // CopyBootFiles takes the loader from the copy on the EFI system partition; the list names the
    // Windows file that copy came from, as the other one may not exist yet.
    written.push_back({m_bitness == 64 ? "EFI\\Boot\\bootx64.efi" : "EFI\\Boot\\bootia32.efi",
                       sysfiles::Narrow(sysfiles::Join(windows, "\\Windows\\Boot\\EFI\\bootmgfw.efi")), false, false});
    TreeWritten(sysfiles::Join(windows, "\\Windows\\Boot\\Fonts"), "EFI\\Microsoft\\Boot\\Fonts", 1, &written);
    TreeWritten(sysfiles::Join(windows, "\\Windows\\Boot\\Resources"), "EFI\\Microsoft\\Boot\\Resources", 1, &written);
    // The store, written beside itself first (WriteWholeFile), then over the one at its place.
    written.push_back({"EFI\\Microsoft\\Boot\\BCD.dwnew", std::string(), false, false});
    written.push_back({"EFI\\Microsoft\\Boot\\BCD", std::string(), false, true});
    return written;
}

bool CGenUEFISystemFile::LoadBcdTemplate() {
    // Clearing first keeps a failed load from leaving an earlier, perhaps already patched,
    // template behind.
    m_template.clear();
    if (!HasVolumePaths()) return false;
    const BcdTemplate chosen = SelectBcdTemplate(BcdFirmware::Uefi, m_targetVersion);
    if (!chosen.data) return false;
    // The template is patched here, in memory: nothing is written on the EFI system partition
    // under a name a person's file may hold.
    m_template.assign(chosen.data, chosen.data + chosen.size);
    return true;
}

// Overwrites in place and never changes the template's size. A replacement longer than the pattern
// also covers the bytes behind it, and a shorter one leaves the pattern's tail standing, so equal
// lengths, as in ReplaceGuid, are the plain case.
bool CGenUEFISystemFile::ReplaceBytes(const void* pattern, const void* replacement, uint32_t patternLength,
                                      uint32_t replacementLength) {
    // The search compares four bytes first, so a shorter pattern would be read past its end.
    if (!pattern || !replacement || patternLength < 4) return false;
    const auto* p = static_cast<const uint8_t*>(pattern);
    const size_t end = m_template.size();
    bool replaced = false;
    size_t offset = 0;
    while (offset + 4 <= end) {
        if (std::memcmp(&m_template[offset], p, 4) != 0) {
            ++offset;
            continue;
        }
        // The pattern no longer fits from here, and it would fit even less at later offsets, so
        // the search can end.
        if (offset + patternLength > end) break;
        if (std::memcmp(&m_template[offset], p, patternLength) != 0) {
            ++offset;
            continue;
        }
        if (offset + replacementLength > end) break;
        std::memcpy(&m_template[offset], replacement, replacementLength);
        replaced = true;
        offset += replacementLength;
    }
    return replaced;
}

bool CGenUEFISystemFile::ReplaceText(const char16_t* text, const char16_t* replacement) {
    // Lengths are passed in bytes, two per character and without the terminator. The shortest text
    // that can be searched for is thus two characters; a null or one-character text returns false.
    const WString a(text ? text : u""), b(replacement ? replacement : u"");
    return ReplaceBytes(a.data(), b.data(), static_cast<uint32_t>(2 * a.size()), static_cast<uint32_t>(2 * b.size()));
}

bool CGenUEFISystemFile::GenerateBcd(bool realIdentities) {
    if (!HasVolumePaths() || !LoadBcdTemplate()) return false;

    if (realIdentities) {
        auto* diskEntry = InterfaceCast<IDiskEntry>(m_disk);
        auto* windowsGpt = InterfaceCast<IPartitionEntryGPT>(m_windowsPartition);
        auto* espGpt = InterfaceCast<IPartitionEntryGPT>(m_esp);
        // Real identities need a disk and two partitions that offer the GPT interfaces. If one
        // does not, the store is not written, and the unpatched template is dropped.
        if (!diskEntry || !windowsGpt || !espGpt) {
            m_template.clear();
            return false;
        }
        diskEntry->GetDiskGuid(&m_diskGuid);
        windowsGpt->GetPartitionGuid(&m_windowsGuid);
        // Fresh GUIDs remain readable through DiskGuid, WindowsPartitionGuid and EspGuid. The
        // store finds the disk and partitions by these values, so the GPT has to carry the same
        // ones.
        espGpt->GetPartitionGuid(&m_espGuid);
    } else if (!GPT_GenerateGUID(&m_diskGuid) || !GPT_GenerateGUID(&m_windowsGuid) || !GPT_GenerateGUID(&m_espGuid)) {
        m_template.clear();
        return false;
    }
    // The search runs over the GUID as it lies in memory, so the first field 0x8A68CBBF is matched
    // as the bytes BF CB 68 8A.
    ReplaceGuid(kDiskPlaceholder, m_diskGuid);
    ReplaceGuid(kWindowsPlaceholder, m_windowsGuid);
    ReplaceGuid(kEspPlaceholder, m_espGuid);

    const bool saved = SaveBcd();
    // The description is set in the saved file, not in m_template, so it can only follow a
    // successful save. The return value reflects the save alone.
    if (saved) {
        SetDescriptionFromProductName(m_windowsVolumePath.c_str(),
                                      sysfiles::Join(m_espVolumePath, "\\EFI\\Microsoft\\Boot\\BCD").c_str());
        // The flush returns once the store is on the disk: nothing is left to wait for.
        CGenSystemFileBase::FlushVolume(m_espVolumePath);
    }
    // TemplateBytes is empty from here on, whether or not the save worked; another run loads a new
    // copy.
    m_template.clear();
    return saved;
}

bool CGenUEFISystemFile::SaveBcd() {
    return WriteWholeFile(sysfiles::Join(m_espVolumePath, "\\EFI\\Microsoft\\Boot\\BCD"), m_template.data(),
                          m_template.size());
}

// Does its best and reports nothing: without a manager or a usable handle it simply returns, and
// the result of the dismount is not checked. Dismounting invalidates other open handles on the
// volume, and the next access mounts it again.
void CGenUEFISystemFile::DismountVolume(IManagerItem* partition) {
    IManager* model = partition ? partition->GetManager() : nullptr;
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    if (!volumes) return;
    void* volume = volumes->OpenVolume(partition, 2);
    if (volume == INVALID_HANDLE_VALUE || volume == nullptr) return;
    DWORD returned = 0;
    DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    volumes->CloseVolume(volume);
}

namespace {
const char16_t kEspDosDevice[] = u"sysvoltemppart";
const char16_t kWindowsDosDevice[] = u"bootvoltemppart";

// Maps the name to the volume and, when that worked, points the path at the volume through it.
bool MapTempDevice(sysfiles::WString& volumePath, const char16_t* name) {
    if (volumePath.empty() || !MapDosDevice(volumePath, name)) return false;
    sysfiles::WString target;
    // If the new name cannot be resolved to a path, the old volume path stays, but the result is
    // still true because the device was defined and has to be removed later.
    const std::u16string path =
        QuerySymbolicLink(sysfiles::WString(u"\\??\\") + name, &target) ? NtDeviceToPath(target) : std::u16string();
    if (!path.empty()) volumePath = path;
    return true;
}
}  // namespace

bool CGenUEFISystemFile::DefineTempDosDevices() {
    // Each result goes into its own variable before the "or"; calling both within it would skip
    // the Windows volume once the first mapping succeeded.
    const bool esp = MapTempDevice(m_espVolumePath, kEspDosDevice);
    const bool windows = MapTempDevice(m_windowsVolumePath, kWindowsDosDevice);
    return esp || windows;
}

bool CGenUEFISystemFile::RemoveTempDosDevices() {
    // As above, both removals must run even when the first one succeeds, or the second name would
    // be left behind.
    const bool esp = RemoveDosDevice(kEspDosDevice);
    const bool windows = RemoveDosDevice(kWindowsDosDevice);
    return esp || windows;
}
