// The boot-file generators as the conversion engine reaches them: adapters from the engine's
// job interfaces to CGenUEFISystemFile, CGenBIOSSystemFile, CChangeBIOSReg and
// CMBRGPTBcdProc, registered with the engine when the library is loaded.
#include <memory>

#include "BcdRawPatch.h"
#include "MountedDevicesRewrite.h"
#include "SystemFileBios.h"
#include "SystemFileEfiBoot.h"
#include "SystemFileGenerator.h"
#include "SystemFileUefi.h"

namespace {

// Owns one CGenUEFISystemFile for the life of the job and forwards the engine's calls to it, so
// what one call leaves in the generator is there for the next.
class CUefiJob : public IUefiSystemFileJob {
public:
    CUefiJob(IManagerItem* disk, uint32_t* status) : m_generator(disk, status, false) {}
    CUefiJob(IManagerItem* disk, const UefiEspPlace& esp, uint32_t* status) : m_generator(disk, esp, status) {}
    bool CopyBootFiles() override { return m_generator.CopyBootFiles(); }
    bool GenerateBcd(bool realIdentities) override { return m_generator.GenerateBcd(realIdentities); }
    bool IsUefiFirmware() override { return m_generator.IsUefiFirmware(); }
    // Hands out the generator's own three identifiers through the references, in the order disk,
    // Windows partition, EFI system partition.
    void GetIdentities(GPT_GUID& disk, GPT_GUID& windowsPartition, GPT_GUID& espPartition) override {
        disk = m_generator.DiskGuid();
        windowsPartition = m_generator.WindowsPartitionGuid();
        espPartition = m_generator.EspGuid();
    }
    // Start and length in sectors, as the firmware's hard-drive device path counts them.
    UefiBootEntryDescriptor GetBootEntryDescriptor() override {
        // Built from the generator's values rather than read back from a partition item, which is
        // how BuildUefiBootEntryDescriptor does it; both set kind to 1.
        UefiBootEntryDescriptor d{};
        d.kind = 1;
        d.espGuid = m_generator.EspGuid();
        d.partitionNumber = m_generator.EspOrdinal();
        d.start = m_generator.EspStart();
        d.size = m_generator.EspSize();
        return d;
    }
    uint64_t RoomNeeded(uint64_t clusterBytes) override { return m_generator.RoomNeeded(clusterBytes); }
    std::vector<UefiWrittenFile> FilesWritten() override { return m_generator.FilesWritten(); }

private:
    CGenUEFISystemFile m_generator;
};

// Keeps a single CGenBIOSSystemFile, so the identity passed to Init, the copy, the store and the
// later UEFI conversion all concern the same generator object.
class CBiosJob : public IBiosSystemFileJob {
public:
    explicit CBiosJob(IManagerItem* disk) : m_generator(disk) {}
    uint32_t Init(uint32_t signature, uint64_t systemStart, uint64_t windowsStart, uint32_t bytesPerSector) override {
        return m_generator.Init(signature, systemStart, windowsStart, bytesPerSector);
    }
    bool CopyBootFiles() override { return m_generator.CopyBootFiles(); }
    bool GenerateBcd() override { return m_generator.GenerateBcd(); }
    void ConvertBcdToUefi() override { m_generator.ConvertBcdToUefi(); }
    uint64_t RoomNeeded(uint64_t clusterBytes, uint64_t recordBytes, uint64_t indexBytes) override {
        return m_generator.RoomNeeded(clusterBytes, recordBytes, indexBytes);
    }

private:
    CGenBIOSSystemFile m_generator;
};

// Takes the same four Init values as the BIOS job, but holds a separate CChangeBIOSReg:
// initialising one job does nothing for the other.
class CBiosRegistryJob : public IBiosRegistryJob {
public:
    explicit CBiosRegistryJob(IManagerItem* disk) : m_rewrite(disk) {}
    uint32_t Init(uint32_t signature, uint64_t systemStart, uint64_t windowsStart, uint32_t bytesPerSector) override {
        return m_rewrite.Init(signature, systemStart, windowsStart, bytesPerSector);
    }
    bool Apply() override { return m_rewrite.Apply(); }

private:
    CChangeBIOSReg m_rewrite;
};

// Collects the store path and the identities in one CMBRGPTBcdProc. The old argument tells the
// identity being replaced from the new one, and Process comes after these calls.
class CBcdPatch : public IBcdIdentityPatch {
public:
    void SetBcdPath(const char16_t* volumePath, int storeKind) override {
        // The volume path may come with its closing backslash.
        const std::string root = sysfiles::Narrow(sysfiles::WithoutTrailingBackslash(volumePath ? volumePath : u""));
        // Only store kind 1 sets the flag; every other value passes false. A null volume path has
        // already become an empty string.
        m_patch.SetBcdPath(root.c_str(), storeKind == 1);
    }
    void SetMbrIdentity(uint32_t signature, uint64_t offset, int old) override {
        // Any nonzero value marks the identity as the old one.
        m_patch.SetMbrIdentity(signature, offset, old != 0);
    }
    void SetGptIdentity(const GPT_GUID& disk, const GPT_GUID& partition, int old) override {
        m_patch.SetGptIdentity(disk, partition, old != 0);
    }
    bool Process() override { return m_patch.Process(); }

private:
    CMBRGPTBcdProc m_patch;
};

// Holds no state of its own: each Create call for a job or patch returns a new object that the
// caller owns, so jobs do not share generators.
class CSystemFileGenerator : public ISystemFileGenerator {
public:
    std::unique_ptr<IUefiSystemFileJob> CreateUefiJob(IManagerItem* disk, uint32_t& status,
                                                      const UefiEspPlace* esp) override {
        // The presence of esp picks the constructor: a given place is copied by reference into the
        // call, a null one leaves the choice to the constructor without a place.
        if (esp) return std::make_unique<CUefiJob>(disk, *esp, &status);
        return std::make_unique<CUefiJob>(disk, &status);
    }
    std::unique_ptr<IBiosSystemFileJob> CreateBiosJob(IManagerItem* disk) override {
        return std::make_unique<CBiosJob>(disk);
    }
    std::unique_ptr<IBiosRegistryJob> CreateBiosRegistryJob(IManagerItem* disk) override {
        return std::make_unique<CBiosRegistryJob>(disk);
    }
    std::unique_ptr<IBcdIdentityPatch> CreateBcdPatch() override { return std::make_unique<CBcdPatch>(); }
    bool CreateUefiBootEntry(const UefiBootEntryDescriptor& descriptor) override {
        // The leading :: is needed. Without it the name would find this member first and the call
        // would recurse without end.
        return ::CreateUefiBootEntry(descriptor);
    }
};

// Has static storage because the registry keeps only a raw pointer to it and takes no ownership.
CSystemFileGenerator g_generator;

// Registered when the library is loaded, unless the process registered its own first.
const bool g_registered = [] {
    // Works during static initialisation because the registry's atomic pointer is
    // constant-initialised, so it already holds null or an earlier registration, whatever order
    // the source files are initialised in.
    if (!GetSystemFileGenerator()) RegisterSystemFileGenerator(&g_generator);
    // The value carries no meaning; it gives the constant an initialiser, which is what makes the
    // lambda run at load.
    return true;
}();

}  // namespace
