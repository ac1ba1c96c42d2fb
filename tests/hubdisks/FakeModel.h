// An in-memory device model for the hub's disk tests: disks and partitions with every facet
// the hub asks for, any of which a test can hide, and a volume manager with a letter table.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DeviceItems.h"
#include "DeviceModel.h"
#include "MomObject.h"
#include <platform/WinDisk.h>

namespace fake {

// Facet lookup by interface name, minus the names a test hid. Objects live as long as the
// test's model; reference calls change nothing.
#define FAKE_OBJECT_BODY                                                    \
    std::set<std::string> hidden;                                           \
    IObject* GetInterface(const char* name) override { return Find(name); } \
    uint32_t ReleaseImpl() override { return 1; }                           \
    uint32_t AddRefImpl() override { return 1; }                            \
    intptr_t Reserved(intptr_t) override { return 0; }                      \
    const char* GetClassName() override { return "Fake"; }                  \
    template <class I>                                                      \
    bool Hides() const {                                                    \
        return hidden.count(InterfaceNameOf<I>(nullptr)) != 0;              \
    }                                                                       \
    template <class I>                                                      \
    void Hide() {                                                           \
        hidden.insert(InterfaceNameOf<I>(nullptr));                         \
    }

#define FAKE_ANSWER(I) \
    if (std::strcmp(name, InterfaceNameOf<I>(nullptr)) == 0) return Hides<I>() ? nullptr : static_cast<I*>(this);

// Unlike the other fakes, this one is counted and deletes itself. It starts at 0: AddRef and
// Release take it to 1 and back to 0, which deletes it, and a Release without an AddRef gives -1
// and deletes it too.
class Iterator final : public IIterator {
public:
    // Works on a snapshot of the pointers, so adding or removing partitions during a walk does not
    // disturb it.
    explicit Iterator(std::vector<IObject*> items) : m_items(std::move(items)) {}
    // Past the end it keeps answering null; there is no way back to the start.
    IObject* Next() override { return m_pos < m_items.size() ? m_items[m_pos++] : nullptr; }
    IObject* GetInterface(const char* name) override {
        if (std::strcmp(name, InterfaceNameOf<IIterator>(nullptr)) == 0 || name[0] == '1') return this;
        return nullptr;
    }
    uint32_t AddRefImpl() override { return static_cast<uint32_t>(++m_refs); }
    uint32_t ReleaseImpl() override {
        if (--m_refs <= 0) {
            delete this;  // final class: no derived part to miss
            return 0;
        }
        return static_cast<uint32_t>(m_refs);
    }
    intptr_t Reserved(intptr_t) override { return 0; }
    const char* GetClassName() override { return "FakeIterator"; }

private:
    // Not owned: the disks or partitions must outlive the walk.
    std::vector<IObject*> m_items;
    size_t m_pos = 0;
    int m_refs = 0;
};

// Partition refers to Disk and Disk to Model, so the bodies that look inside a later class stand
// at the end of the header.
class Model;
class Disk;

// Stands for an allocated partition and, with type 0, for an unallocated range as well. Disk::Add
// creates it, sets its disk and hides the facets that do not apply.
class Partition : public IManagerItem,
                  public IPartitionEntry,
                  public IPartitionEntryEditor,
                  public IPartitionEntryGPT,
                  public IPartitionBootInfo,
                  public IVolumeEntryInfo,
                  public IFileSystemPartition,
                  public IFileSystemPartitionEditor,
                  public IFileSystemPartitionExtendInfo,
                  public IFileSystemPartitionExtendInfoEditor,
                  public IStorageDevice {
public:
    FAKE_OBJECT_BODY
    Disk* disk = nullptr;
    // In sectors of the disk's own sector size. The relative value is not derived from start; a
    // test that needs it sets it.
    int64_t start = 0, count = 0, relative = 0;
    uint8_t type = 0x07;
    bool active = false, primary = true;
    // Reachable as a facet only on GPT disks, since Disk::Add hides IPartitionEntryGPT on the
    // others.
    int gptKind = 3;
    bool system = false, boot = false;
    int arcFlag = 0;
    // An upper-case letter, or 0 for none.
    char letter = 0;
    std::string label;
    int fileSystem = 4;
    bool unrecognized = false;
    // Counted in sectors, not bytes.
    int64_t used = 0;
    unsigned spc = 8;
    bool skipCheck = false;
    GUID volumeGuid{};

    IObject* Find(const char* name);
    // IManagerItem
    IManagerItem* GetParent() override;
    // Goes through disk, as GetSectorSize does, so a Partition built without Disk::Add would
    // follow a null pointer here.
    IManager* GetManager() override;
    // IPartitionEntry
    int64_t GetStartSector() override { return start; }
    int64_t GetSectorCount() override { return count; }
    int64_t GetRelativeSectors() override { return relative; }
    bool IsActive() override { return active; }
    bool IsPrimary() override { return primary; }
    uint8_t GetPartitionType() override { return type; }
    void SetActive(bool a) override { active = a; }
    void SetPartitionType(uint8_t t) override { type = t; }
    // The value is dropped, and IsHidden keeps answering false.
    void SetHidden(bool) override {}
    // IPartitionEntryGPT
    int GetGptKind() override { return gptKind; }
    void GetPartitionGuid(GUID* g) override { std::memset(g, 0, sizeof(*g)); }
    bool IsHidden() override { return false; }
    void GetPartitionTypeGuid(GUID* g) override { std::memset(g, 0, sizeof(*g)); }
    uint64_t GetAttributes() override { return 0; }
    // IPartitionBootInfo
    bool IsSystem() override { return system; }
    void SetSystem(bool v) override { system = v; }
    bool IsBoot() override { return boot; }
    void SetBoot(bool v) override { boot = v; }
    void SetArcFlag(int f) override { arcFlag = f; }
    int GetArcFlag() override { return arcFlag; }
    // IVolumeEntryInfo
    void SetDriveLetter(char l) override { letter = l; }
    char GetDriveLetter() override { return letter; }
    // IFileSystemPartition(+Editor)
    const char* GetLabel() override { return label.empty() ? nullptr : label.c_str(); }
    int GetFileSystemType() override { return fileSystem; }
    bool IsUnrecognized() override { return unrecognized; }
    void SetFileSystemType(int c) override { fileSystem = c; }
    void SetUnrecognized(bool u) override { unrecognized = u; }
    void SetSizeLimitExceeded(bool) override {}
    // Null and an empty string are stored alike, and GetLabel reports both as null.
    void SetLabel(const char* l) override { label = l ? l : ""; }
    // IFileSystemPartitionExtendInfo(+Editor)
    int64_t GetUsedSectors() override { return used; }
    unsigned GetSectorsPerCluster() override { return spc; }
    bool IsLdmVolume() override { return false; }
    int64_t GetVolumeSize() override { return 0; }
    bool IsCheckSkipped() override { return skipCheck; }
    unsigned GetStatusFlags() override { return 0; }
    int64_t GetMinimumSectors() override { return 0; }
    int64_t GetMaximumSize() override { return 0; }
    void GetVolumeGuid(GUID* g) override { *g = volumeGuid; }
    void SetUsedSectors(int64_t s) override { used = s; }
    void SetSectorsPerCluster(int s) override { spc = static_cast<unsigned>(s); }
    void SetSkipCheck(bool s) override { skipCheck = s; }
    void SetStatusFlags(unsigned) override {}
    // IStorageDevice
    unsigned GetSectorSize() override;
    // Zero sectors transferred, which is a failed read. Contents can be served only by Disk, and
    // there only for sector 0.
    unsigned ReadSectors(void*, int64_t, unsigned) override { return 0; }
    unsigned WriteSectors(const void*, int64_t, unsigned) override { return 0; }
};

// Owns its partitions and offers two ways to add one: Add, for a test's set-up, takes anything,
// while AddPartition, for the code being tested, checks the range.
class Disk : public IManagerItem,
             public IDiskEntry,
             public IDiskGeometry,
             public IDiskDeviceType,
             public IPartitionManager,
             public IStorageDevice,
             public IDiskDriveLayoutReadWriter {
public:
    FAKE_OBJECT_BODY
    Model* model = nullptr;
    int number = 0;
    // Bit 2 decides between GPT and MBR: style 2 has it, while 4 and 5 do not and are laid out as
    // MBR.
    int style = 4;
    unsigned sectorSize = 512;
    int64_t totalSectors = 0;
    uint32_t signature = 0x12345678;
    GUID guid{};
    bool online = true, readOnly = false, unsupported = false, systemReserve = false, virtualDisk = false;
    int kind = 0;
    std::string deviceName;
    // Held by pointer, so a Partition* handed out stays valid when the vector grows or is sorted.
    // No method here erases an entry.
    std::vector<std::unique_ptr<Partition>> partitions;

    IObject* Find(const char* name) {
        // Answered before the hidden names are looked at, so Hide cannot take this away.
        if (name[0] == '1') return static_cast<IManagerItem*>(this);
        FAKE_ANSWER(IManagerItem)
        FAKE_ANSWER(IDiskEntry)
        FAKE_ANSWER(IDiskGeometry)
        FAKE_ANSWER(IDiskDeviceType)
        FAKE_ANSWER(IPartitionManager)
        FAKE_ANSWER(IStorageDevice)
        FAKE_ANSWER(IDiskDriveLayoutReadWriter)
        return nullptr;
    }
    // Sector 0 as the disk holds it (whole sectors of sectorSize bytes are read).
    std::vector<uint8_t> sector0;
    unsigned GetSectorSize() override { return sectorSize; }
    unsigned ReadSectors(void* buffer, int64_t first, unsigned count) override {
        // Just one request is served, a single sector at 0, and only when a test has filled
        // sector0. Anything else reads nothing.
        if (first != 0 || count != 1 || sector0.empty()) return 0;
        std::vector<uint8_t> whole(sectorSize, 0);
        // Shorter contents are padded with zeros and longer ones cut: 512 bytes on a disk of
        // 4096-byte sectors are followed by 3584 zeros. The caller's buffer must hold a whole
        // sector of this disk.
        std::memcpy(whole.data(), sector0.data(), std::min<size_t>(sector0.size(), sectorSize));
        std::memcpy(buffer, whole.data(), sectorSize);
        return 1;
    }
    unsigned WriteSectors(const void*, int64_t, unsigned) override { return 0; }
    // The layout: allocated partitions numbered from 1 in disk order.
    bool ReadDriveLayout(void** layout) override {
        std::vector<Partition*> allocated;
        for (auto& p : partitions)
            if (p->type != 0) allocated.push_back(p.get());
        // Room for at least one entry, since the structure itself already contains one.
        const size_t size = DriveLayoutExSize(allocated.size() ? allocated.size() : 1);
        // Zeroed, so the fields not set below read as 0. The buffer passes to the caller, who has
        // to free it as an array of bytes.
        uint8_t* buffer = new uint8_t[size]();
        auto* info = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer);
        info->PartitionStyle = (style & 2) ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR;
        info->PartitionCount = static_cast<DWORD>(allocated.size());
        for (size_t i = 0; i < allocated.size(); ++i) {
            // The layout counts in bytes: sector 2048 of 512 bytes becomes 1048576.
            info->PartitionEntry[i].StartingOffset.QuadPart = allocated[i]->start * sectorSize;
            info->PartitionEntry[i].PartitionLength.QuadPart = allocated[i]->count * sectorSize;
            // Cleared entries take no number: types 7, 0, 7 give the two allocated partitions the
            // numbers 1 and 2.
            info->PartitionEntry[i].PartitionNumber = static_cast<DWORD>(i + 1);
        }
        *layout = buffer;
        return true;
    }
    bool WriteDriveLayout(const void*, unsigned) override { return false; }
    // Appends without sorting or looking for overlaps, so a test should add in disk order;
    // ReadDriveLayout numbers the entries as they stand.
    Partition* Add(int64_t start, int64_t count, uint8_t type = 0x07) {
        auto p = std::make_unique<Partition>();
        p->disk = this;
        p->start = start;
        p->count = count;
        p->type = type;
        // An unallocated range keeps IPartitionEntry, which gives its place and size, but loses
        // the facets for boot, letter and file system.
        if (type == 0)
            p->Hide<IPartitionBootInfo>(), p->Hide<IVolumeEntryInfo>(), p->Hide<IFileSystemPartition>(),
                p->Hide<IFileSystemPartitionExtendInfo>();
        // Decided once, when the partition is added. Changing style later leaves the facets of
        // existing partitions as they were.
        if (!(style & 2)) p->Hide<IPartitionEntryGPT>();
        // The move empties p, so the result has to be taken from the vector.
        partitions.push_back(std::move(p));
        return partitions.back().get();
    }

    IManagerItem* GetParent() override { return nullptr; }
    IManager* GetManager() override;
    int64_t GetTotalSectors() override { return totalSectors; }
    const char* GetDeviceName() override { return deviceName.c_str(); }
    const char* GetProductName() override { return "Fake disk"; }
    int GetDiskKind() override { return kind; }
    bool HasSystemReserve() override { return systemReserve; }
    bool IsOnline() override { return online; }
    uint32_t GetSignature() override { return signature; }
    void GetDiskGuid(GUID* g) override { *g = guid; }
    void SetSignature(uint32_t s) override { signature = s; }
    int GetDiskNumber() override { return number; }
    bool IsReadOnly() override { return readOnly; }
    bool IsVirtualDisk() override { return virtualDisk; }
    unsigned GetBytesPerSector() override { return sectorSize; }
    bool HostsVirtualDisk() override { return false; }
    bool IsUnsupported() override { return unsupported; }
    // The remainder is dropped: 4194304 sectors divided by 16065 give 261 cylinders.
    int64_t GetCylinders() override { return totalSectors / (255 * 63); }
    unsigned GetTracksPerCylinder() override { return 255; }
    unsigned GetSectorsPerTrack() override { return 63; }
    int GetDiskType() override { return style; }
    // Unallocated entries are listed too, so a caller has to look at the type. The iterator is new
    // for each call and belongs to the caller.
    IIterator* GetPartitions() override {
        std::vector<IObject*> items;
        for (auto& p : partitions) items.push_back(static_cast<IManagerItem*>(p.get()));
        return new Iterator(items);
    }
    IManagerItem* AddPartition(const void* description, int) override {
        DevicePartitionDescription d;
        // The description comes untyped and must be at least as large as the structure; copying it
        // needs no alignment of the source.
        std::memcpy(&d, description, sizeof(d));
        // The end sector is inclusive, so an equal start and end is a valid partition of one
        // sector.
        if (d.endSector < d.startSector) return nullptr;
        // Refuses a range that touches an allocated partition; entries of type 0 do not block. A
        // partition at 4096 with 2048 sectors ends before 6144, so a new one may start at 6144 but
        // not at 6143.
        for (auto& p : partitions)
            if (p->type != 0 && d.startSector < p->start + p->count && p->start <= d.endSector) return nullptr;
        // One is added for the inclusive end: 8192 to 12287 is 4096 sectors. The type follows the
        // disk's style and not the description.
        Partition* p = Add(d.startSector, d.endSector - d.startSector + 1, (style & 2) ? 0xEE : 0x07);
        p->fileSystem = d.fileSystem;
        p->label = d.label;
        p->spc = static_cast<unsigned>(d.sectorsPerCluster);
        p->primary = d.primary != 0;
        // Restores disk order for ReadDriveLayout. Only the owning pointers move, so p still
        // points at the new partition.
        std::sort(partitions.begin(), partitions.end(), [](auto& a, auto& b) { return a->start < b->start; });
        return p;
    }
    // Turns the entry into an unallocated one instead of erasing it, so pointers held by a caller
    // or an Iterator stay valid. Its range and facets remain. Removing it a second time answers
    // false, as does an item of another disk.
    bool RemovePartition(IManagerItem* item) override {
        for (auto& p : partitions)
            if (static_cast<IManagerItem*>(p.get()) == item && p->type != 0) {
                p->type = 0;
                return true;
            }
        return false;
    }
    void Refresh() override {}
};

class Volumes : public IVolumeManager {
public:
    FAKE_OBJECT_BODY
    std::set<char> used;     // letters the volume table has in use
    // Consulted by SetVolumeLetter but not by PickDriveLetter.
    std::set<char> refused;  // letters SetVolumeLetter refuses
    IObject* Find(const char* name) {
        FAKE_ANSWER(IVolumeManager)
        return nullptr;
    }
    std::string volumePath;  // what GetVolumePath answers for every partition ("" = none)
    // The pointer refers to volumePath itself and is good only until a test changes that string.
    // As the answer is the same for each partition, a test switches the path between queries.
    const char* GetVolumePath(IManagerItem*) override { return volumePath.empty() ? nullptr : volumePath.c_str(); }
    bool IsDriveLetterUsed(char l) override { return used.count(l) != 0; }
    uint32_t GetUsedDriveLetters() override {
        uint32_t bits = 0;
        // Bit 0 stands for A, so C sets bit 2, the value 4. The letters must be upper case for the
        // shift to stay in range.
        for (char l : used) bits |= 1u << (l - 'A');
        return bits;
    }
    // Reports success without touching the used letters or the partition's own letter.
    bool RemoveDriveLetter(IManagerItem*) override { return true; }
    char GetMountedDriveLetter(IManagerItem*) override { return 0; }
    bool DismountVolume(IManagerItem*) override { return true; }
    bool AssignDriveLetter(IManagerItem*) override { return true; }
    void* OpenVolume(IManagerItem*, int) override { return nullptr; }
    void CloseVolume(void*) override {}
    // Counts down with each failure: set to 2, the first two opens fail and the third succeeds.
    int failOpens = 0;  // the next opens that fail
    // Failed opens count as well, so after two failures and one open that is closed again, opens
    // is 3 and closes is 1.
    int opens = 0, closes = 0;
    void* OpenVolumeHandle(IManagerItem*, int) override {
        ++opens;
        if (failOpens > 0) {
            --failOpens;
            // Failure is this value and not null, so a caller has to compare with it.
            return INVALID_HANDLE_VALUE;
        }
        // Merely a non-null token; CloseVolumeHandle does not look at what it is given.
        return this;
    }
    void CloseVolumeHandle(void*) override { ++closes; }
    int GetVolumeNumber(IManagerItem*) override { return 0; }
    bool PickDriveLetter(IManagerItem* item, char* out) override {
        // Takes the lowest free letter from C on: with C and D in use it picks E. When none is
        // free it answers false and changes nothing.
        for (char l = 'C'; l <= 'Z'; ++l)
            if (!used.count(l)) {
                used.insert(l);
                // The item must still offer IVolumeEntryInfo, which Disk::Add hides for
                // unallocated ranges.
                InterfaceCast<IVolumeEntryInfo>(item)->SetDriveLetter(l);
                if (out) *out = l;
                return true;
            }
        return false;
    }
    bool SetVolumeLetter(IManagerItem* item, char l) override {
        // Checked before anything changes, so a refusal leaves both the table and the partition as
        // they were. A letter already in the table is refused even for the partition that has it.
        if (refused.count(l) || used.count(l)) return false;
        // The partition's earlier letter is not taken out: going from E to F leaves both in use.
        used.insert(l);
        InterfaceCast<IVolumeEntryInfo>(item)->SetDriveLetter(l);
        return true;
    }
};

// The root of the fake: it owns the disks and the volume manager, so pointers obtained from it are
// valid only while it lives. The disks keep its address, so it must also stay where it was
// created.
class Model : public IManager {
public:
    FAKE_OBJECT_BODY
    std::vector<std::unique_ptr<Disk>> disks;
    Volumes volumes;
    // Simply the last item set, which lets a test see what the code selected.
    IManagerItem* selected = nullptr;
    std::vector<IManagerItem*> newDisks;

    IObject* Find(const char* name) {
        if (name[0] == '1') return static_cast<IManager*>(this);
        FAKE_ANSWER(IManager)
        return nullptr;
    }
    // Numbers are not checked for duplicates. The device name is built from the number, so disk 5
    // ends in PHYSICALDRIVE5.
    Disk* AddDisk(int number, int style, int64_t totalSectors, unsigned sectorSize = 512) {
        auto d = std::make_unique<Disk>();
        d->model = this;
        d->number = number;
        d->style = style;
        d->totalSectors = totalSectors;
        d->sectorSize = sectorSize;
        d->deviceName = "\\\\.\\PHYSICALDRIVE" + std::to_string(number);
        disks.push_back(std::move(d));
        return disks.back().get();
    }
    // Lists the disks in the order they were added, not by number.
    IIterator* GetDisks() override {
        std::vector<IObject*> items;
        for (auto& d : disks) items.push_back(static_cast<IManagerItem*>(d.get()));
        return new Iterator(items);
    }
    IManagerItem* FindItem(IManager*, IManagerItem*) override { return nullptr; }
    IManagerItem* GetSelectedItem() override { return selected; }
    void SetSelectedItem(IManagerItem* item) override { selected = item; }
    void SelectItem(ISelectItemFunc*) override {}
    // The volume manager is reached through this call and not through Find, so Hide on the model
    // takes effect here.
    IVolumeManager* GetVolumeManager() override { return Hides<IVolumeManager>() ? nullptr : &volumes; }
    // Replaces what the caller's vector held; the list stays until ClearNewDisks.
    void GetNewDisks(std::vector<IManagerItem*>& out) override { out = newDisks; }
    void ClearNewDisks() override { newDisks.clear(); }
};

// Inline, like the functions below, because the header may be included by more than one source of
// a program.
inline IObject* Partition::Find(const char* name) {
    if (name[0] == '1') return static_cast<IManagerItem*>(this);
    FAKE_ANSWER(IManagerItem)
    FAKE_ANSWER(IPartitionEntry)
    FAKE_ANSWER(IPartitionEntryEditor)
    FAKE_ANSWER(IPartitionEntryGPT)
    FAKE_ANSWER(IPartitionBootInfo)
    FAKE_ANSWER(IVolumeEntryInfo)
    FAKE_ANSWER(IFileSystemPartition)
    FAKE_ANSWER(IFileSystemPartitionEditor)
    FAKE_ANSWER(IFileSystemPartitionExtendInfo)
    FAKE_ANSWER(IFileSystemPartitionExtendInfoEditor)
    FAKE_ANSWER(IStorageDevice)
    return nullptr;
}
// The conversion to the base class needs the complete Disk, so it could not stand inside
// Partition.
inline IManagerItem* Partition::GetParent() { return disk; }
inline IManager* Partition::GetManager() { return disk->model; }
inline unsigned Partition::GetSectorSize() { return disk->sectorSize; }
inline IManager* Disk::GetManager() { return model; }

// Converts to the interface pointer the hub returns, so that a test compares pointers of the same
// type.
inline IManagerItem* Item(Partition* p) { return p; }
inline IManagerItem* Item(Disk* d) { return d; }

}  // namespace fake
