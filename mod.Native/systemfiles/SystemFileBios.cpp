#include "SystemFileBios.h"

#include <cstring>

#include <DeviceItems.h>
#include <LogWriter.h>
#include <platform/WinFile.h>

#include "BcdTemplates.h"
#include "SystemFileAtomicWrite.h"
#include "SystemFileOfflineHive.h"

using sysfiles::WString;

namespace {
// Placeholder device data of the BIOS templates.
constexpr uint64_t kBootManagerOffset = 0x100000;
constexpr uint64_t kWindowsOffset = 0x6500000;
constexpr uint32_t kPlaceholderSignature = 0xAE3CDCE8;
// What a registry hive grows by when a value no longer fits its bins.
constexpr uint64_t kHivePage = 4096;

// The room files and folders made in an NTFS take, counted by kind and added up in whole
// clusters at the end.
class CNtfsRoom {
public:
    CNtfsRoom(uint64_t cluster, uint64_t record, uint64_t index)
        : m_cluster(cluster), m_record(record), m_index(index) {}

    // A file of that size: its file record, and its data unless the record holds it.
    void File(uint64_t bytes) {
        ++m_entries;
        if (bytes > m_record / 2) m_data += Clusters(bytes);
    }
    void Folder() {
        ++m_entries;
        ++m_folders;
    }
    // What CopyDirectoryTree makes of the source folder's content: folders starting with '.'
    // and links are left out, as the copy leaves them.
    void Tree(const WString& source, int depth = 0) {
        if (depth > 32 || !CGenSystemFileBase::IsDirectory(source)) return;
        WIN32_FIND_DATAW entry{};
        HANDLE find = FindFirstFileW((source + u"\\*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE) return;
        do {
            const WString name = sysfiles::FromBuffer(entry.cFileName, MAX_PATH);
            const bool folder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            if ((folder && !name.empty() && name[0] == u'.') || (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                continue;
            if (folder) {
                Folder();
                Tree(source + u"\\" + name, depth + 1);
            } else {
                File(uint64_t(entry.nFileSizeHigh) << 32 | entry.nFileSizeLow);
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    void Data(uint64_t bytes) { m_data += Clusters(bytes); }

    // The data; an index block for each folder made and one more for the root, which gains
    // entries; the file records, the MFT growing by 16 records at a time, and a cluster of its
    // bitmap.
    uint64_t Total() const {
        const uint64_t records = (m_entries + 15) / 16 * 16;
        return m_data + (m_folders + 1) * Clusters(m_index) + Clusters(records * m_record) + m_cluster;
    }

private:
    uint64_t Clusters(uint64_t bytes) const { return (bytes + m_cluster - 1) / m_cluster * m_cluster; }

    uint64_t m_cluster, m_record, m_index;
    uint64_t m_data = 0, m_entries = 0, m_folders = 0;
};
}  // namespace

bool CGenBIOSSystemFile::CopyBootFiles() {
    if (!HasBootVolumePath()) return false;
    const WString& volume = WindowsVolumePath();
    const unsigned options = ReplaceExisting;
    if (!CopyDirectoryTree(sysfiles::Join(volume, "\\Boot"), sysfiles::Join(volume, "\\Windows\\Boot\\PCAT"), options,
                           volume))
        return false;
    if (!CopyFileReplacing(sysfiles::Join(volume, "\\bootmgr"),
                           sysfiles::Join(volume, "\\Windows\\Boot\\PCAT\\bootmgr")))
        return false;
    if (!CopyDirectoryTree(sysfiles::Join(volume, "\\Boot\\Fonts"), sysfiles::Join(volume, "\\Windows\\Boot\\Fonts"),
                           options, volume))
        return false;
    FlushVolume(volume);
    return true;
}

uint64_t CGenBIOSSystemFile::RoomNeeded(uint64_t cluster, uint64_t record, uint64_t index) const {
    const BcdTemplate chosen = SelectBcdTemplate(BcdFirmware::Bios, TargetVersion());
    if (!HasBootVolumePath() || cluster == 0 || record == 0 || index == 0 || !chosen.data) return 0;
    const WString& volume = WindowsVolumePath();
    CNtfsRoom room(cluster, record, index);
    // \Boot with the PCAT tree and Fonts below it, and \bootmgr.
    room.Folder();
    room.Tree(sysfiles::Join(volume, "\\Windows\\Boot\\PCAT"));
    room.Folder();
    room.Tree(sysfiles::Join(volume, "\\Windows\\Boot\\Fonts"));
    room.File(CGenSystemFileBase::FileBytes(sysfiles::Join(volume, "\\Windows\\Boot\\PCAT\\bootmgr")));
    // The store, written beside the one it replaces before that one goes and grown by the
    // product's name; the one it replaces kept as BCD.bak.
    const uint64_t store = chosen.size + kHivePage;
    room.File(store);
    const WString old = sysfiles::Join(volume, "\\Boot\\BCD");
    if (GetFileAttributesW(old.c_str()) != INVALID_FILE_ATTRIBUTES) room.File(CGenSystemFileBase::FileBytes(old));
    // The SYSTEM hive, rewritten where it is, may grow by a page.
    room.Data(kHivePage);
    // The store's UEFI copy, when the volume has the folder for it.
    if (IsDirectory(sysfiles::Join(volume, "\\EFI\\Microsoft\\Boot"))) room.File(store);
    return room.Total();
}

bool CGenBIOSSystemFile::LoadBcdTemplate() {
    m_template.clear();
    const BcdTemplate chosen = SelectBcdTemplate(BcdFirmware::Bios, TargetVersion());
    if (!chosen.data) return false;
    m_template.assign(chosen.data, chosen.data + chosen.size);
    return true;
}

void CGenBIOSSystemFile::PatchMbrDevices() {
    const uint64_t offset = WindowsStart() * BytesPerSector();
    ReplaceMbrDeviceData(m_template.data(), m_template.size(), kBootManagerOffset, kPlaceholderSignature, offset,
                         DiskSignature());
    ReplaceMbrDeviceData(m_template.data(), m_template.size(), kWindowsOffset, kPlaceholderSignature, offset,
                         DiskSignature());
}

size_t CGenBIOSSystemFile::ReplaceMbrDeviceData(uint8_t* buffer, size_t length, uint64_t oldOffset,
                                                uint32_t oldSignature, uint64_t newOffset, uint32_t newSignature) {
    if (!buffer) return 0;
    const size_t end = length & ~static_cast<size_t>(3);
    size_t count = 0;
    for (size_t at = 0; at + 28 < end;) {
        uint64_t offset;
        uint32_t signature;
        std::memcpy(&offset, buffer + at, 8);
        std::memcpy(&signature, buffer + at + 24, 4);
        if (offset == oldOffset && signature == oldSignature) {
            std::memcpy(buffer + at, &newOffset, 8);
            std::memcpy(buffer + at + 24, &newSignature, 4);
            ++count;
            at += 28;
        } else {
            at += 4;
        }
    }
    return count;
}

bool CGenBIOSSystemFile::GenerateBcd() {
    if (!HasBootVolumePath()) return false;
    const WString store = sysfiles::Join(WindowsVolumePath(), "\\Boot\\BCD");
    if (!LoadBcdTemplate()) return false;
    PatchMbrDevices();

    // An existing store (other systems' entries) is kept beside the new one.
    if (GetFileAttributesW(store.c_str()) != INVALID_FILE_ATTRIBUTES)
        CopyFileW(store.c_str(), (store + u".bak").c_str(), FALSE);
    const bool written = WriteWholeFile(store, m_template.data(), m_template.size());
    m_template.clear();
    if (!written) return false;
    SetDescriptionFromProductName(WindowsVolumePath().c_str(), store.c_str());
    FlushVolume(WindowsVolumePath());
    return true;
}

size_t CGenBIOSSystemFile::SwitchLoaderToEfi(uint8_t* buffer, size_t length) {
    static const char kFrom[] = "winload.exe";
    static const char kTo[] = "winload.efi";
    constexpr size_t kBlock = 24;  // 11 characters and a zero character
    size_t count = 0;
    size_t at = 0;
    while (at + kBlock <= length) {
        size_t zeros = 0;
        while (zeros < kBlock / 2 && buffer[at + 2 * zeros] == 0 && buffer[at + 2 * zeros + 1] == 0) ++zeros;
        if (zeros) {
            at += 2 * zeros;
            continue;
        }
        bool match = buffer[at + 22] == 0 && buffer[at + 23] == 0;
        for (size_t i = 0; match && i < 11; ++i) {
            const uint8_t lo = buffer[at + 2 * i], hi = buffer[at + 2 * i + 1];
            const char c = kFrom[i];
            match = hi == 0 &&
                    (lo == static_cast<uint8_t>(c) || (c >= 'a' && c <= 'z' && lo == static_cast<uint8_t>(c - 32)));
        }
        if (!match) {
            ++at;
            continue;
        }
        for (size_t i = 0; i < 11; ++i) {
            buffer[at + 2 * i] = static_cast<uint8_t>(kTo[i]);
            buffer[at + 2 * i + 1] = 0;
        }
        ++count;
        at += kBlock;
    }
    return count;
}

void CGenBIOSSystemFile::ConvertBcdToUefi() {
    auto* partitions = Disk() ? InterfaceCast<IPartitionManager>(Disk()) : nullptr;
    if (!partitions) return;
    IManagerItem* active = nullptr;
    if (IIterator* it = partitions->GetPartitions()) {
        while (IObject* object = it->Next()) {
            auto* entry = InterfaceCast<IPartitionEntry>(object);
            if (entry && entry->GetPartitionType() != 0 && entry->IsActive())
                active = static_cast<IManagerItem*>(object->GetInterface(InterfaceNameOf<IManagerItem>()));
        }
        it->Release();
    }
    WString volume;
    if (!active || !PartitionVolumePath(active, &volume) || volume.empty()) return;
    SetSystemVolumePath(volume);
    const WString folder = sysfiles::Join(volume, "\\EFI\\Microsoft\\Boot");
    if (!IsDirectory(folder)) return;

    std::basic_string<uint8_t> store;
    if (!ReadWholeFile(sysfiles::Join(volume, "\\Boot\\BCD"), &store)) return;
    SwitchLoaderToEfi(&store[0], store.size());
    const WString target = folder + u"\\BCD";
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!WriteWholeFile(target, store.data(), store.size()))
        CLogWriter::Log("ConvertBcdToUefi: the UEFI copy of the boot store was not written");
    FlushVolume(volume);
}
