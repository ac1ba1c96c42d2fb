// CGenSystemFileBase: the state of one boot-file generation job on one disk (the system and
// Windows partitions found again by their start sectors, their volume paths, the installed
// Windows' version and bitness) and the file operations the BIOS generator and the
// MountedDevices rewrite share.
#pragma once

#include "SystemFileExport.h"

#include <cstdint>
#include <string>

#include <platform/WinTypes.h>

#include "SystemFileText.h"

struct IManagerItem;

// Firmware-variable entry points, bound at run time.
using GetFirmwareVariableFn = DWORD (*)(const char16_t*, const char16_t*, void*, DWORD);
using SetFirmwareVariableFn = BOOL (*)(const char16_t*, const char16_t*, void*, DWORD);

// Binds the kernel32 firmware-variable calls (each null when not exported).
DW_NATIVE_EXPORT void BindFirmwareEntries(GetFirmwareVariableFn* get, SetFirmwareVariableFn* set);
// The firmware probe: true when the get-variable call with an empty name fails with 998.
DW_NATIVE_EXPORT bool ProbeUefiFirmware(GetFirmwareVariableFn get);
// True when the running Windows reports a major version above 5.
DW_NATIVE_EXPORT bool RunningWindowsIsVistaOrLater();
// The volume path of a partition item, wide, one trailing backslash removed; false when the
// device model has no volume for it (path then empty).
DW_NATIVE_EXPORT bool PartitionVolumePath(IManagerItem* partition, sysfiles::WString* path);
// The NT device of a partition item: "\Device\HarddiskN\PartitionM" (N from its disk's
// device name, M the number the disk's drive layout gives the partition's start) resolved
// through the object-manager link; false for unallocated space or an unknown partition.
DW_NATIVE_EXPORT bool PartitionDevicePath(IManagerItem* partition, sysfiles::WString* device);
// The target of an object-manager link (at most 520 bytes); false when there is none.
DW_NATIVE_EXPORT bool QuerySymbolicLink(const sysfiles::WString& name, sysfiles::WString* target);
// Defines the DOS device name as the volume path's device (its first 50 characters, one
// trailing backslash dropped, "\\?\" read as "\??\"), replacing an earlier definition.
DW_NATIVE_EXPORT bool MapDosDevice(const sysfiles::WString& volumePath, const sysfiles::WString& deviceName);
DW_NATIVE_EXPORT bool RemoveDosDevice(const sysfiles::WString& deviceName);

class DW_NATIVE_EXPORT CGenSystemFileBase {
public:
    explicit CGenSystemFileBase(IManagerItem* disk);
    virtual ~CGenSystemFileBase() = default;
    CGenSystemFileBase(const CGenSystemFileBase&) = delete;
    CGenSystemFileBase& operator=(const CGenSystemFileBase&) = delete;

    // 0, or 0x10022 when the partitions, the Windows volume path or the version are missing.
    uint32_t Init(uint32_t diskSignature, uint64_t systemStart, uint64_t windowsStart, uint32_t bytesPerSector);
    bool HasBootVolumePath() const { return !m_windowsVolumePath.empty(); }
    bool ReadTargetOsVersion();
    static bool IsVistaOrLater() { return RunningWindowsIsVistaOrLater(); }
    bool IsUefiFirmware() const { return ProbeUefiFirmware(m_getVariable); }

    static bool CopyFileReplacing(const sysfiles::WString& target, const sysfiles::WString& source);
    static bool IsDirectory(const sysfiles::WString& path);
    // Creates every missing folder of path below volumePath (the volume itself never).
    static bool EnsureDirectory(const sysfiles::WString& path, const sysfiles::WString& volumePath);
    enum CopyOptions : unsigned { ReplaceExisting = 1, CopySecurity = 2 };
    static bool CopyDirectoryTree(const sysfiles::WString& target, const sysfiles::WString& source, unsigned options,
                                  const sysfiles::WString& targetVolumePath);
    static bool CopyDacl(const sysfiles::WString& target, const sysfiles::WString& source);
    // What a copy of the folder tree takes as a new folder of a FAT volume, in whole clusters of
    // that size: its entries ("." and ".." too) and every file and folder below it. Links are not
    // copied and not counted; 0 when it is no folder.
    static uint64_t TreeRoom(const sysfiles::WString& source, uint64_t clusterBytes);
    // The size of the file at path; 0 when there is none.
    static uint64_t FileBytes(const sysfiles::WString& path);
    static bool FlushVolume(const sysfiles::WString& volumePath);
    // The partition's NT device (PartitionDevicePath), or null; valid until the next call.
    const char16_t* GetPartitionDevicePath(IManagerItem* partition) {
        return PartitionDevicePath(partition, &m_devicePath) ? m_devicePath.c_str() : nullptr;
    }

    uint64_t TargetVersion() const { return m_targetVersion; }
    uint32_t Bitness() const { return m_bitness; }
    IManagerItem* Disk() const { return m_disk; }
    IManagerItem* WindowsPartition() const { return m_windowsPartition; }
    IManagerItem* SystemPartition() const { return m_systemPartition; }
    const sysfiles::WString& SystemVolumePath() const { return m_systemVolumePath; }
    const sysfiles::WString& WindowsVolumePath() const { return m_windowsVolumePath; }
    uint32_t DiskSignature() const { return m_diskSignature; }
    uint64_t WindowsStart() const { return m_windowsStart; }
    uint32_t BytesPerSector() const { return m_bytesPerSector; }

protected:
    void SetSystemVolumePath(const sysfiles::WString& path) { m_systemVolumePath = path; }

private:
    uint64_t m_targetVersion = 0;
    uint32_t m_bitness = 0;
    IManagerItem* m_disk = nullptr;
    IManagerItem* m_windowsPartition = nullptr;
    IManagerItem* m_systemPartition = nullptr;
    sysfiles::WString m_systemVolumePath;
    sysfiles::WString m_windowsVolumePath;
    SetFirmwareVariableFn m_setVariable = nullptr;
    GetFirmwareVariableFn m_getVariable = nullptr;
    uint32_t m_diskSignature = 0;
    uint64_t m_systemStart = 0;
    uint64_t m_windowsStart = 0;
    uint32_t m_bytesPerSector = 0;
    sysfiles::WString m_devicePath;
};
