/*
 * Holds a volume as raw record bytes plus a separate list of extents, with fields read and written
 * by byte offset. Assign takes a caller's record apart into the two, and GetRecord joins them
 * again. A change of length takes two steps: a prepare call builds the new layout aside, then
 * ApplyChange makes it current and saves the layouts before and after for ApplySavedLayout. Each
 * volume has its own mutex, which is not recursive, so code holding it must not call another
 * locking method.
 */
#include "CLdmVolume.h"

#include <cstring>

namespace ldm {

// Copies bytes instead of casting the pointer, since a field may lie at an address not aligned for
// its type. The value is in the machine's own byte order.
int64_t ReadI64(const uint8_t* at) {
    int64_t v;
    std::memcpy(&v, at, 8);
    return v;
}
uint32_t ReadU32(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}
void WriteI64(uint8_t* at, int64_t value) { std::memcpy(at, &value, 8); }
void WriteU32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

Extent MakeExtent(int diskNumber, int64_t offset, int64_t length) {
    Extent e{};
    WriteU32(e.data() + kExtDiskNumber, uint32_t(diskNumber));
    WriteI64(e.data() + kExtOffset, offset);
    WriteI64(e.data() + kExtLength, length);
    return e;
}

// The record holds a count and an address, and the caller must keep that memory valid during the
// call. No address or a zero count gives an empty list; a count of 5000 is cut to 1024.
std::vector<Extent> ExtentsOfRecord(const uint8_t* record) {
    std::vector<Extent> out;
    uint32_t count = ReadU32(record + kRecExtentCount);
    uint64_t address;
    std::memcpy(&address, record + kRecExtents, 8);
    if (!address || count == 0) return out;
    if (count > kMaxExtents) count = kMaxExtents;
    const auto* at = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i) std::memcpy(out[i].data(), at + size_t(i) * kExtentSize, kExtentSize);
    return out;
}

namespace {
int64_t TotalLength(const std::vector<Extent>& extents) {
    int64_t total = 0;
    for (const Extent& e : extents) total += ReadI64(e.data() + kExtLength);
    return total;
}
}  // namespace

CLdmVolume::CLdmVolume(const uint8_t* record, bool dummy) : m_dummy(dummy) { Assign(record); }

void CLdmVolume::Assign(const uint8_t* record) {
    std::vector<Extent> extents = ExtentsOfRecord(record);
    std::lock_guard<std::mutex> lock(m_mutex);
    std::memcpy(m_record.data(), record, kRecordSize);
    // The stored record keeps no count or address, because the caller's memory may be gone later;
    // m_extents is what counts, and GetRecord fills both fields in.
    WriteU32(m_record.data() + kRecExtentCount, 0);
    WriteI64(m_record.data() + kRecExtents, 0);
    m_extents = std::move(extents);
    // A prepared layout was built from the extents just replaced, so it must not be applied to the
    // new ones.
    m_hasPrepared = false;
}

int CLdmVolume::GetRecord(void* record) {
    if (!record) return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* out = static_cast<uint8_t*>(record);
    std::memcpy(out, m_record.data(), kRecordSize);
    WriteU32(out + kRecExtentCount, uint32_t(m_extents.size()));
    // The address points into this volume's own vector, so it holds only until the extents next
    // change or the volume goes.
    uint64_t address = m_extents.empty() ? 0 : uint64_t(reinterpret_cast<uintptr_t>(m_extents.data()));
    std::memcpy(out + kRecExtents, &address, 8);
    return 0;
}

void CLdmVolume::Update(int, int64_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteI64(m_record.data() + kRecValue, value);
}

// The saved layouts stay as they are, so undo and redo can alternate. Before the first applied
// change both are empty and nothing happens.
void CLdmVolume::ApplySavedLayout(bool undo) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::vector<Extent>& layout = undo ? m_undo : m_redo;
    if (layout.empty()) return;
    m_extents = layout;
    WriteI64(m_record.data() + kRecValue, TotalLength(m_extents));
}

int CLdmVolume::CheckRange(int64_t a, int64_t b) { return (a >= 0 && b > 0) ? 0 : -1; }

int CLdmVolume::Prepare(int64_t a, int64_t b) {
    if (a < 0 || b <= 0) return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The extent that starts at byte offset a takes the new length b.
    for (size_t i = 0; i < m_extents.size(); ++i) {
        if (ReadI64(m_extents[i].data() + kExtOffset) != a) continue;
        // The new length goes into a copy, so the current extents stay untouched until
        // ApplyChange.
        m_prepared = m_extents;
        WriteI64(m_prepared[i].data() + kExtLength, b);
        m_hasPrepared = true;
        return 0;
    }
    return -1;
}

int CLdmVolume::PrepareChange(IManager*, int64_t a, int64_t b) { return Prepare(a, b); }

int CLdmVolume::PrepareSystemChange(IManager*, int64_t a, int64_t b) { return Prepare(a, b); }

void CLdmVolume::ApplyChange(int64_t c) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_hasPrepared) return;
    // The old layout must be saved before it is overwritten. With extents of 100 and 50 and the
    // first prepared at 120, the record's value becomes 170 and undo brings back 150.
    m_undo = m_extents;
    m_extents = m_prepared;
    m_redo = m_extents;
    m_hasPrepared = false;
    WriteI64(m_record.data() + kRecValue, TotalLength(m_extents));
    if (c > 0) WriteI64(m_record.data() + kRecUsedBytes, c);
}

bool CLdmVolume::HasId(const uint8_t* id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::memcmp(m_record.data() + kRecVolumeId, id, 16) == 0;
}

bool CLdmVolume::HasExtentAt(int diskNumber, int64_t offset) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Extent& e : m_extents)
        if (int(ReadU32(e.data() + kExtDiskNumber)) == diskNumber && ReadI64(e.data() + kExtOffset) == offset)
            return true;
    return false;
}

uint32_t CLdmVolume::Number() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return ReadU32(m_record.data() + kRecNumber);
}

}  // namespace ldm
