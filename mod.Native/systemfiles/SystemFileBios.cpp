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
