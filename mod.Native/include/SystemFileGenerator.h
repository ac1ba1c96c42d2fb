// The boot-file generators as the MBR/GPT conversion engine calls them. The generators
// themselves (the UEFI and BIOS system files, the MountedDevices rewrite, the raw BCD patch,
// the firmware boot entry) implement ISystemFileGenerator and register one instance with
// RegisterSystemFileGenerator; until one is registered, the engine refuses to convert a
// disk that holds the system or the Windows partition, before it writes anything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DiskStyleConversion.h"
#include "PartTable.h"

struct IManagerItem;

// The firmware boot-entry request for an EFI system partition: 40 bytes, as the EFI boot
// module receives it.
struct UefiBootEntryDescriptor {
    uint32_t kind;             // 1
    GPT_GUID espGuid;          // the EFI system partition's identifier
    uint32_t partitionNumber;  // its ordinal in the GPT
    uint64_t start;            // its first sector
    uint64_t size;             // its length in sectors
};
static_assert(sizeof(UefiBootEntryDescriptor) == 40, "UefiBootEntryDescriptor");

// Where the EFI system partition lies when the conversion made it ready itself (formatted anew,
// or made in free space before Windows) rather than found it in the device model: its volume and
// its place in the GPT the conversion writes.
struct UefiEspPlace {
    std::string volumePath;  // "\\?\Volume{...}\"; empty while it is only planned
    uint64_t startSector = 0;
    uint64_t sectorCount = 0;
    uint32_t ordinal = 0;  // its number in the GPT
};

// A file or folder the UEFI boot files and store are written as on the EFI system partition.
struct UefiWrittenFile {
    std::string path;    // from the partition's root: "EFI\\Boot\\bootx64.efi"
    std::string source;  // the Windows volume's file it is a copy of (its whole path); empty when made anew
    bool folder = false;
    bool store = false;  // the boot store, which replaces one at its place
};

// UEFI boot files for a disk turned from MBR into GPT (CGenUEFISystemFile).
class IUefiSystemFileJob {
public:
    virtual ~IUefiSystemFileJob() = default;
    // Copies the UEFI boot manager from the Windows volume to the partition before it.
    virtual bool CopyBootFiles() = 0;
    // Writes the UEFI boot store; realIdentities: use the disk's own GPT identities.
    virtual bool GenerateBcd(bool realIdentities) = 0;
    virtual bool IsUefiFirmware() = 0;
    // The identities written into the boot store: the disk, the Windows partition and the
    // EFI system partition.
    virtual void GetIdentities(GPT_GUID& disk, GPT_GUID& windowsPartition, GPT_GUID& espPartition) = 0;
    // The boot-entry request for the located EFI system partition.
    virtual UefiBootEntryDescriptor GetBootEntryDescriptor() = 0;
    // Bytes the boot files and the store take on the partition before Windows at most, in
    // whole clusters of that size (reading only); 0 when the job cannot tell.
    virtual uint64_t RoomNeeded(uint64_t /*clusterBytes*/) { return 0; }
    // Every file and folder the boot files and the store are written as (reading only); empty
    // when the job cannot tell.
    virtual std::vector<UefiWrittenFile> FilesWritten() { return {}; }
};

// BIOS boot files for a disk turned from GPT into MBR (CGenBIOSSystemFile).
class IBiosSystemFileJob {
public:
    virtual ~IBiosSystemFileJob() = default;
    // 0, or 0x10022 when the partitions at the two start sectors are not found.
    virtual uint32_t Init(uint32_t signature, uint64_t systemStart, uint64_t windowsStart, uint32_t bytesPerSector) = 0;
    virtual bool CopyBootFiles() = 0;
    virtual bool GenerateBcd() = 0;
    // After the new layout is on the disk: copies the BIOS store to the UEFI location.
    virtual void ConvertBcdToUefi() = 0;
    // After Init: bytes the boot files, the store and its copies take on the Windows volume's
    // NTFS at most, in whole clusters of the sizes given (reading only); 0 when the job cannot
    // tell.
    virtual uint64_t RoomNeeded(uint64_t /*clusterBytes*/, uint64_t /*recordBytes*/, uint64_t /*indexBytes*/) {
        return 0;
    }
};

// The offline SYSTEM hive's MountedDevices rewrite into MBR form (CChangeBIOSReg).
class IBiosRegistryJob {
public:
    virtual ~IBiosRegistryJob() = default;
    virtual uint32_t Init(uint32_t signature, uint64_t systemStart, uint64_t windowsStart, uint32_t bytesPerSector) = 0;
    virtual bool Apply() = 0;
};

// The raw BCD identity patch (CMBRGPTBcdProc).
class IBcdIdentityPatch {
public:
    virtual ~IBcdIdentityPatch() = default;
    // storeKind 1: the store under "\Boot\BCD" of the volume path.
    virtual void SetBcdPath(const char16_t* volumePath, int storeKind) = 0;
    virtual void SetMbrIdentity(uint32_t signature, uint64_t offset, int old) = 0;
    virtual void SetGptIdentity(const GPT_GUID& disk, const GPT_GUID& partition, int old) = 0;
    virtual bool Process() = 0;
};

class ISystemFileGenerator {
public:
    virtual ~ISystemFileGenerator() = default;
    // A UEFI job for the disk, having located the Windows partition and the one before it (or,
    // with esp, the EFI system partition given); status receives 0, or 0x10022 when they or their
    // volume paths were not found.
    virtual std::unique_ptr<IUefiSystemFileJob> CreateUefiJob(IManagerItem* disk, uint32_t& status,
                                                              const UefiEspPlace* esp = nullptr) = 0;
    virtual std::unique_ptr<IBiosSystemFileJob> CreateBiosJob(IManagerItem* disk) = 0;
    virtual std::unique_ptr<IBiosRegistryJob> CreateBiosRegistryJob(IManagerItem* disk) = 0;
    virtual std::unique_ptr<IBcdIdentityPatch> CreateBcdPatch() = 0;
    // Adds a firmware boot entry through the EFI boot module.
    virtual bool CreateUefiBootEntry(const UefiBootEntryDescriptor& descriptor) = 0;
};

// Registers the process's generator (not owned; it must outlive every conversion); null
// removes it. The previous registration is returned.
DW_NATIVE_EXPORT ISystemFileGenerator* RegisterSystemFileGenerator(ISystemFileGenerator* generator);
DW_NATIVE_EXPORT ISystemFileGenerator* GetSystemFileGenerator();
