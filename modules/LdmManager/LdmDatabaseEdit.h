// A group's database (the VMDB sector and its VBLK slots) changed record by record in the form
// it already has: a record is read whole over the VBLK entries it fills and written back over as
// many entries as its bytes need (its own slots first, then the lowest blank ones), a record
// left alone keeps its slots byte for byte, and the VMDB's counts follow the records.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "LdmDatabase.h"

namespace ldm {

class DatabaseEdit {
public:
    // The database of a member as read (ReadLdmMetadata); its slots as far as its metadata area
    // holds them.
    explicit DatabaseEdit(const LdmMetadata& disk);

    // The records as the database held them before any change.
    const std::vector<VblkRecord>& Records() const { return m_records; }
    const VblkRecord* Find(uint8_t type, uint32_t id) const;
    // The highest object id of the records (new records take the ids after it).
    uint32_t HighestId() const;
    uint64_t Sequence() const;

    // A record goes (its slots blank), is given new bytes (8-byte header and data), or is added
    // under the next record number.
    void Remove(const VblkRecord& r);
    void Replace(const VblkRecord& r, std::vector<uint8_t> bytes);
    void Add(std::vector<uint8_t> bytes);
    // The record's bytes as the change leaves them (its own when untouched), and whether it goes.
    std::vector<uint8_t> BytesOf(const VblkRecord& r) const;
    bool Removed(const VblkRecord& r) const;

    void SetSequence(uint64_t sequence);

    // The database with the changes: the VMDB's counts set from the records it holds, every
    // slot up to the last one used, and never shorter than the database was (a slot it no
    // longer uses is written blank). False with the reason when the slots run out.
    bool Build(std::vector<uint8_t>* out, std::string* why) const;

private:
    uint32_t m_sectorSize, m_slotBytes, m_firstSlotOffset, m_slots;
    size_t m_usedBytes;
    std::vector<uint8_t> m_region;  // the VMDB and every slot the area holds
    std::vector<VblkRecord> m_records;
    std::map<uint32_t, std::vector<uint8_t>> m_replaced;  // record number -> bytes (empty: removed)
    std::vector<std::vector<uint8_t>> m_added;
};

// Sets a record's 64-bit big-endian field at `at` in its data.
void PutRecordField64(std::vector<uint8_t>& bytes, size_t at, uint64_t value);

}  // namespace ldm
