// CGenUEFISystemFile: makes the installed Windows of a disk turned from MBR into GPT start on
// UEFI firmware: finds the Windows partition and the EFI system partition just before it,
// copies the UEFI boot files onto that partition, writes a fresh BCD store from the carried
// template with the disk's and partitions' identities and names the default boot entry. The
// installed Windows' registry is left as it is.
#pragma once

#include "SystemFileExport.h"

#include <cstdint>
#include <vector>

#include <PartTable.h>

#include "SystemFileBase.h"
#include "SystemFileGenerator.h"
#include "SystemFileText.h"

struct IManagerItem;

class DW_NATIVE_EXPORT CGenUEFISystemFile {
public:
    // Locates the partitions (windowsOnly: only the Windows partition); status gets 0 or
    // 0x10022; a null disk leaves it untouched.
    CGenUEFISystemFile(IManagerItem* disk, uint32_t* status, bool windowsOnly);
    // Locates the Windows partition; the EFI system partition is the one given (its volume path
    // may still be empty while the conversion only plans). status gets 0 or 0x10022.
    CGenUEFISystemFile(IManagerItem* disk, const UefiEspPlace& esp, uint32_t* status);
    // Takes the two partitions as given; status 0, or -1 when an item, the disk or a path is missing.
    CGenUEFISystemFile(IManagerItem* windowsPartition, IManagerItem* esp, int32_t* status);
    virtual ~CGenUEFISystemFile() = default;
    CGenUEFISystemFile(const CGenUEFISystemFile&) = delete;
    CGenUEFISystemFile& operator=(const CGenUEFISystemFile&) = delete;

    bool CopyBootFiles();
    // The most bytes CopyBootFiles and GenerateBcd take on the EFI system partition, counted in
    // whole clusters of that size: every file copied, a cluster for each folder made and for the
    // entries each folder gains, and the store written beside itself before it replaces the old
    // one, with its unpatched copy. Reads only; 0 without the Windows volume's path.
    uint64_t RoomNeeded(uint64_t clusterBytes) const;
    // Every file and folder CopyBootFiles and GenerateBcd write on the EFI system partition, each
    // copied file with the Windows volume's file it copies, walked as CopyBootFiles walks them.
    // Reads only; empty without the Windows volume's path.
    std::vector<UefiWrittenFile> FilesWritten() const;
    // realIdentities: the disk's own GPT identities, else fresh ones.
    bool GenerateBcd(bool realIdentities);
    bool IsUefiFirmware() const { return ProbeUefiFirmware(m_getVariable); }
    bool HasVolumePaths() const { return !m_espVolumePath.empty() && !m_windowsVolumePath.empty(); }

    // Replaces every occurrence of pattern in the loaded template (searching byte by byte);
    // true when at least one was replaced.
    bool ReplaceBytes(const void* pattern, const void* replacement, uint32_t patternLength, uint32_t replacementLength);
    bool ReplaceGuid(const GUID& pattern, const GUID& replacement) {
        return ReplaceBytes(&pattern, &replacement, 16, 16);
    }
    bool ReplaceText(const char16_t* text, const char16_t* replacement);
    // Copies the template for the target version into memory, where it is patched; false when
    // the version has none.
    bool LoadBcdTemplate();
    // Loads a template given by the caller (tests).
    void LoadTemplateBytes(const uint8_t* data, uint32_t size) { m_template.assign(data, data + size); }
    const std::vector<uint8_t>& TemplateBytes() const { return m_template; }

    uint64_t TargetVersion() const { return m_targetVersion; }
    uint32_t Bitness() const { return m_bitness; }
    const GUID& DiskGuid() const { return m_diskGuid; }
    const GUID& WindowsPartitionGuid() const { return m_windowsGuid; }
    const GUID& EspGuid() const { return m_espGuid; }
    uint32_t EspOrdinal() const { return m_espOrdinal; }
    uint64_t EspStart() const { return m_espStart; }
    uint64_t EspSize() const { return m_espSize; }
    const sysfiles::WString& EspVolumePath() const { return m_espVolumePath; }
    const sysfiles::WString& WindowsVolumePath() const { return m_windowsVolumePath; }

    // Dismounts a partition's volume (no caller).
    static void DismountVolume(IManagerItem* partition);
    // Defines the DOS devices "sysvoltemppart" (the EFI system partition's volume) and
    // "bootvoltemppart" (the Windows volume); for each defined, the stored volume path
    // becomes a path through that device that the platform's file calls resolve. True when
    // either was defined (no caller).
    bool DefineTempDosDevices();
    // Removes both names; true when either removal succeeded (no caller).
    bool RemoveTempDosDevices();
    // As CGenSystemFileBase::GetPartitionDevicePath (no caller).
    const char16_t* GetPartitionDevicePath(IManagerItem* partition) {
        return PartitionDevicePath(partition, &m_devicePath) ? m_devicePath.c_str() : nullptr;
    }

private:
    uint32_t LocatePartitions();
    uint32_t LocateWindowsPartition();
    int32_t LocateFromItems();
    void ReadTargetOsVersion();
    bool SaveBcd();

    uint64_t m_targetVersion = 0;
    uint32_t m_bitness = 0;
    GUID m_diskGuid{};
    GUID m_windowsGuid{};
    GUID m_espGuid{};
    uint32_t m_espOrdinal = 0;
    uint64_t m_espStart = 0;
    uint64_t m_espSize = 0;
    IManagerItem* m_disk = nullptr;
    IManagerItem* m_windowsPartition = nullptr;
    IManagerItem* m_esp = nullptr;
    sysfiles::WString m_espVolumePath;
    sysfiles::WString m_windowsVolumePath;
    sysfiles::WString m_devicePath;
    std::vector<uint8_t> m_template;
    SetFirmwareVariableFn m_setVariable = nullptr;
    GetFirmwareVariableFn m_getVariable = nullptr;
};
