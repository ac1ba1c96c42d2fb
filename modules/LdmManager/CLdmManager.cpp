/*
 * Keeps one list of volumes and answers lookups in it by volume id or by disk number and byte
 * offset. The list is filled from the disks' databases by RefreshFromDisks, and by records passed
 * to DeclareVolume and OpenVolume. Methods that touch the list take the manager's mutex, which is
 * recursive because some of them call each other. A volume given to a caller goes through HandOut,
 * which adds a reference, so it outlives its removal from the list.
 */
#include "CLdmManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "DeviceItems.h"
#include "LdmDatabaseVolumes.h"
#include "SimpleVolumeProbe.h"
#include "platform/DiskTable.h"

namespace ldm {

namespace {
// Sixteen zero bytes count as having no id. FindById refuses them, so that two records without an
// id are not taken for the same volume.
bool IsZeroId(const uint8_t* id) {
    for (int i = 0; i < 16; ++i)
        if (id[i]) return false;
    return true;
}
}  // namespace

// The caller must hold m_mutex. The pointer is borrowed from the list and carries no reference
// until HandOut adds one.
CLdmVolume* CLdmManager::FindById(const uint8_t* id) {
    if (IsZeroId(id)) return nullptr;
    for (const VolumePtr& v : m_volumes)
        if (Of(v)->HasId(id)) return Of(v);
    return nullptr;
}

// Matches the exact start of an extent, not a position inside it: for an extent at 1048576, offset
// 1049088 finds nothing. The caller must hold m_mutex.
CLdmVolume* CLdmManager::FindAt(int diskNumber, int64_t offset) {
    for (const VolumePtr& v : m_volumes)
        if (Of(v)->HasExtentAt(diskNumber, offset)) return Of(v);
    return nullptr;
}

// The reference added here belongs to the caller, who must release it. With a null `volume` the
// call only tells whether the volume exists, and no reference is taken.
int CLdmManager::HandOut(CLdmVolume* found, ILdmVolume** volume) {
    if (!found) return -1;
    if (volume) {
        found->AddRef();
        *volume = found;
    }
    return 0;
}

namespace {
// What the volumes were read from: the disks folder, the disks and the times their images
// last changed.
std::string DisksKey() {
    std::string key = platform::DisksFolder();
    for (const platform::DiskRecord& disk : platform::ListDisks()) {
        key += "|" + std::to_string(disk.number) + ":" + disk.imagePath;
        struct stat st {};
        // The nanoseconds tell apart two writes within one second. An image that cannot be
        // examined adds no time, so the key changes once it can be.
        if (stat(disk.imagePath.c_str(), &st) == 0)
            key += ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return key;
}
}  // namespace

void CLdmManager::RefreshFromDisks() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The key is taken before the databases are read: an image that changes during the reading
    // gives another key next time and is read again.
    const std::string key = DisksKey();
    if (m_disksRead && key == m_disksKey) return;
    m_disksRead = true;
    m_disksKey = key;
    m_volumes.clear();
    DatabaseVolumes database = ReadDatabaseVolumes();
    const std::vector<platform::DiskRecord> disks = platform::ListDisks();
    for (DeclaredVolume& d : database.volumes) {
        ProbeSimpleVolume(d.record.data(), d.extents, disks);
        // Count and address are set after the probe, which is handed the extents, so they describe
        // the vector as it then stands.
        WriteU32(d.record.data() + kRecExtentCount, uint32_t(d.extents.size()));
        // The record carries a raw address. DeclareVolume copies the extents before it returns, so
        // d.extents has to stay in place only for that call.
        uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(d.extents.data()));
        std::memcpy(d.record.data() + kRecExtents, &address, 8);
        DeclareVolume(d.record.data());
    }
}

int CLdmManager::FindVolume(IManagerItem* item, ILdmVolume** volume) {
    if (volume) *volume = nullptr;
    if (!item || !item->GetParent()) return -1;
    auto* entry = InterfaceCast<IPartitionEntry>(item);
    auto* disk = InterfaceCast<IDiskEntry>(item->GetParent());
    if (!entry || !disk || entry->GetPartitionType() == 0) return -1;
    // A disk that reports no sector size is taken to have 512 bytes: start sector 2048 then gives
    // byte offset 1048576.
    const int64_t sectorSize = disk->GetBytesPerSector() ? disk->GetBytesPerSector() : 512;
    return FindVolumeByPosition(disk->GetDiskNumber(), entry->GetStartSector() * sectorSize, volume);
}

int CLdmManager::FindVolumeByPosition(int diskNumber, int64_t byteOffset, ILdmVolume** volume) {
    if (volume) *volume = nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return HandOut(FindAt(diskNumber, byteOffset), volume);
}

// Changes a volume the list already holds and never adds one: an unknown or all-zero id gives -1.
int CLdmManager::RedoOperation(const void* record, ILdmVolume** volume) {
    if (volume) *volume = nullptr;
    if (!record) return -1;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* r = static_cast<const uint8_t*>(record);
    CLdmVolume* found = FindById(r + kRecVolumeId);
    if (!found) return -1;
    found->Assign(r);
    return HandOut(found, volume);
}

void CLdmManager::SetUiThreadId(unsigned long threadId) { m_uiThread = threadId; }

void CLdmManager::RemoveAllDummyVolume() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_volumes.erase(
        std::remove_if(m_volumes.begin(), m_volumes.end(), [](const VolumePtr& v) { return Of(v)->IsDummy(); }),
        m_volumes.end());
}

void CLdmManager::Stop() { m_stopped = true; }

// A number in the volume's record wins. When it is 0, the place in the list counted from 1 is
// used, so the third volume answers 3; that answer can shift when earlier volumes are removed.
int CLdmManager::GetVolumeNumber(IManagerItem* item, int* number) {
    ILdmVolume* volume = nullptr;
    if (!number || FindVolume(item, &volume) != 0 || !volume) return -1;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The cast holds because the list is filled only with CLdmVolume objects. The reference from
    // FindVolume keeps this one alive until Release.
    auto* found = static_cast<CLdmVolume*>(volume);
    int answer = int(found->Number());
    if (answer == 0) {
        for (size_t i = 0; i < m_volumes.size(); ++i)
            if (Of(m_volumes[i]) == found) answer = int(i) + 1;
    }
    volume->Release();
    *number = answer;
    return 0;
}

void CLdmManager::RemoveVolume(ILdmVolume* volume) {
    if (!volume) return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_volumes.erase(
        std::remove_if(m_volumes.begin(), m_volumes.end(), [volume](const VolumePtr& v) { return v.Get() == volume; }),
        m_volumes.end());
}

// Looks by id first, then by the place of the record's first extent, and only then adds a dummy
// volume. A volume that is found keeps its own data; the record is not applied to it.
int CLdmManager::OpenVolume(const void* record, ILdmVolume** volume) {
    if (volume) *volume = nullptr;
    if (!record) return -1;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* r = static_cast<const uint8_t*>(record);
    CLdmVolume* found = FindById(r + kRecVolumeId);
    if (!found) {
        std::vector<Extent> extents = ExtentsOfRecord(r);
        if (!extents.empty())
            found = FindAt(int(ReadU32(extents[0].data() + kExtDiskNumber)), ReadI64(extents[0].data() + kExtOffset));
    }
    if (!found) {
        found = new CMomObject<CLdmVolume>(r, true);
        m_volumes.emplace_back(static_cast<ILdmVolume*>(found));
    }
    return HandOut(found, volume);
}

int CLdmManager::DeclareVolume(const void* record) {
    if (!record) return -1;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* r = static_cast<const uint8_t*>(record);
    // A dummy with the same id is turned into a declared volume, so RemoveAllDummyVolume no longer
    // drops it.
    if (CLdmVolume* same = FindById(r + kRecVolumeId)) {
        same->Assign(r);
        same->SetDummy(false);
        return 0;
    }
    m_volumes.emplace_back(static_cast<ILdmVolume*>(new CMomObject<CLdmVolume>(r, false)));
    return 0;
}

// The remembered disks key stays, so RefreshFromDisks leaves the list empty until the disks
// change.
void CLdmManager::Clear() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_volumes.clear();
}

}  // namespace ldm
