// A group's database changed record by record (see LdmDatabaseEdit.h).
#include "LdmDatabaseEdit.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace ldm {

namespace {

// Changes are collected beside an image of the database and laid into slots only when Build runs.
// Remove, Replace and Add just note bytes in m_replaced and m_added, while Find, Records and
// HighestId go on answering from the records as read; SetSequence writes the image at once. Build
// works on a copy of that image: it frees the slots of changed records, places those records, then
// the added ones, and last recounts and trims.
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
// Fills from the last byte back: 0x1234 in 2 bytes is 12 34, and bits above the width are dropped.
void PutBe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

constexpr size_t kCommitted = 0x75, kPending = 0x7D, kCounts = 0x85, kPendingCounts = 0xA1;

}  // namespace

// `at` counts from the end of the 8-byte record header; a field that would run past the bytes is
// silently left unwritten.
void PutRecordField64(std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
    if (8 + at + 8 <= bytes.size()) PutBe(bytes.data() + 8 + at, value, 8);
}

DatabaseEdit::DatabaseEdit(const LdmMetadata& disk)
    : m_sectorSize(disk.sectorSize),
      m_slotBytes(disk.slotBytes),
      m_firstSlotOffset(disk.firstSlotOffset),
      m_usedBytes(disk.UsedBytes()),
      m_records(disk.records) {
    const size_t room = disk.config.size() - size_t(disk.databaseStart) * disk.sectorSize;
    const uint32_t headerSlots = m_firstSlotOffset / m_slotBytes;
    // The slot count takes in the space before the first record slot: with 512 bytes there and
    // 128-byte slots, 4 are subtracted.
    const uint32_t counted = disk.slotCount > headerSlots ? disk.slotCount - headerSlots : 0;
    // Whole sectors, as far as the slots the VMDB counts reach and the area holds.
    const size_t counting = m_firstSlotOffset + size_t(counted) * m_slotBytes;
    const size_t bytes = std::min(room, (counting + m_sectorSize - 1) / m_sectorSize * m_sectorSize);
    // Rounding up to a sector can bring in slots beyond the count: 5 counted slots of 128 bytes
    // after 512 give 1536 bytes with room for 8, and m_slots stays 5.
    m_slots = uint32_t(std::min<uint64_t>(counted, (bytes - m_firstSlotOffset) / m_slotBytes));
    m_region.assign(disk.Vmdb(), disk.Vmdb() + bytes);
}

// The pointer leads into m_records and also finds a record the edit removes, so callers ask
// Removed as well.
const VblkRecord* DatabaseEdit::Find(uint8_t type, uint32_t id) const {
    for (const VblkRecord& r : m_records)
        if (r.type == type && r.id == id) return &r;
    return nullptr;
}

uint32_t DatabaseEdit::HighestId() const {
    uint32_t highest = 0;
    for (const VblkRecord& r : m_records) highest = std::max(highest, r.id);
    return highest;
}

uint64_t DatabaseEdit::Sequence() const { return Be64(m_region.data() + kCommitted); }

// An empty entry is the mark of removal; a later Replace of the same record with bytes takes the
// mark away.
void DatabaseEdit::Remove(const VblkRecord& r) { m_replaced[r.number].clear(); }

void DatabaseEdit::Replace(const VblkRecord& r, std::vector<uint8_t> bytes) { m_replaced[r.number] = std::move(bytes); }

void DatabaseEdit::Add(std::vector<uint8_t> bytes) { m_added.push_back(std::move(bytes)); }

std::vector<uint8_t> DatabaseEdit::BytesOf(const VblkRecord& r) const {
    const auto found = m_replaced.find(r.number);
    return found == m_replaced.end() ? r.bytes : found->second;
}

bool DatabaseEdit::Removed(const VblkRecord& r) const {
    const auto found = m_replaced.find(r.number);
    return found != m_replaced.end() && found->second.empty();
}

void DatabaseEdit::SetSequence(uint64_t sequence) {
    PutBe(m_region.data() + kCommitted, sequence, 8);
    PutBe(m_region.data() + kPending, sequence, 8);
}

// m_region stays as it is, so Build can run again after further changes; `out` is written only on
// success.
bool DatabaseEdit::Build(std::vector<uint8_t>* out, std::string* why) const {
    std::vector<uint8_t> region = m_region;
    const uint32_t headerSlots = m_firstSlotOffset / m_slotBytes;
    const size_t chunk = m_slotBytes - 16;
    const auto slotAt = [&](uint32_t s) { return region.data() + m_firstSlotOffset + size_t(s) * m_slotBytes; };
    const auto blank = [&](uint32_t s) {
        uint8_t* slot = slotAt(s);
        std::memset(slot, 0, m_slotBytes);
        std::memcpy(slot, "VBLK", 4);
        PutBe(slot + 4, s + headerSlots, 4);
    };

    // The slots free for new entries: blank ones, and those of the records that go.
    std::set<uint32_t> free;
    for (uint32_t s = 0; s < m_slots; ++s) {
        const uint8_t* slot = slotAt(s);
        if (std::memcmp(slot, "VBLK", 4) != 0) break;
        if (Be16(slot + 14) == 0) free.insert(s);
    }
    // Removed records count too, so an added record never gets the number of one that goes.
    uint32_t topNumber = 0;
    for (const VblkRecord& r : m_records) topNumber = std::max(topNumber, r.number);

    struct Placed {
        uint32_t number;
        const std::vector<uint8_t>* bytes;
        std::vector<uint32_t> slots;
    };
    std::vector<Placed> placed;
    // Rounds up: with 112 bytes a slot, 250 bytes need 3 entries, and a removed record's 0 bytes
    // need none.
    const auto entriesOf = [&](const std::vector<uint8_t>& bytes) { return (bytes.size() + chunk - 1) / chunk; };
    for (const VblkRecord& r : m_records) {
        const auto found = m_replaced.find(r.number);
        if (found == m_replaced.end()) continue;
        for (uint32_t s : r.entries) blank(s);
        const size_t need = entriesOf(found->second);
        Placed p{r.number, &found->second, {}};
        for (uint32_t s : r.entries) (p.slots.size() < need ? p.slots.push_back(s) : void(free.insert(s)));
        if (need > 0) placed.push_back(std::move(p));
    }
    const auto take = [&](Placed& p, size_t need) {
        while (p.slots.size() < need) {
            if (free.empty()) return false;
            p.slots.push_back(*free.begin());
            free.erase(free.begin());
        }
        return true;
    };
    const auto noRoom = [why]() {
        if (why) *why = "the group's database has no room for the change's records";
        return false;
    };
    // Runs after every changed record has given up its spare slots, so one that grows can take the
    // slots of one that came later in the loop above.
    for (Placed& p : placed)
        if (!take(p, entriesOf(*p.bytes))) return noRoom();
    for (const std::vector<uint8_t>& bytes : m_added) {
        Placed p{++topNumber, &bytes, {}};
        if (!take(p, entriesOf(bytes))) return noRoom();
        placed.push_back(std::move(p));
    }

    // Each record's entries: "VBLK", the slot's sequence, the record number, the entry and the
    // count, then its share of the record's bytes.
    for (const Placed& p : placed) {
        const uint16_t total = uint16_t(p.slots.size());
        for (uint16_t e = 0; e < total; ++e) {
            const uint32_t s = p.slots[e];
            blank(s);
            uint8_t* slot = slotAt(s);
            PutBe(slot + 8, p.number, 4);
            PutBe(slot + 12, e, 2);
            PutBe(slot + 14, total, 2);
            const size_t from = size_t(e) * chunk;
            // For 250 bytes the shares are 112, 112 and 26; blank has zeroed the rest of the last
            // slot.
            std::memcpy(slot + 16, p.bytes->data() + from, std::min(chunk, p.bytes->size() - from));
        }
    }

    // The VMDB's counts of volumes, components, partitions and disks, committed and pending.
    uint32_t counts[5] = {};
    uint32_t last = 0;
    for (uint32_t s = 0; s < m_slots; ++s) {
        const uint8_t* slot = slotAt(s);
        if (std::memcmp(slot, "VBLK", 4) != 0) break;
        if (Be16(slot + 14) == 0) continue;
        last = s + 1;
        const uint8_t type = slot[16 + 3] & 0x0F;
        // Only entry 0 begins with the record's header, whose fourth byte holds the type; later
        // entries have plain data there. `last` still moves on for each of them.
        if (Be16(slot + 12) == 0 && type >= 1 && type <= 4) ++counts[type];
    }
    for (size_t at : {kCounts, kPendingCounts})
        for (int type = 1; type <= 4; ++type) PutBe(region.data() + at + 4 * size_t(type - 1), counts[type], 4);

    // With 512 bytes before the slots and 9 slots of 128 in use, 1664 bytes round up to 2048.
    size_t bytes = std::max(m_usedBytes, m_firstSlotOffset + size_t(last) * m_slotBytes);
    bytes = (bytes + m_sectorSize - 1) / m_sectorSize * m_sectorSize;
    if (bytes > region.size()) return noRoom();
    out->assign(region.begin(), region.begin() + long(bytes));
    return true;
}

}  // namespace ldm
