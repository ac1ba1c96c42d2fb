// Building the database's records in a group's form (see LdmRecordBuild.h).
#include "LdmRecordBuild.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/DiskTable.h"

namespace ldm {

namespace {

// Stores the low `bytes` bytes of `v`, most significant first, filling from the end: 0x1234 in 4
// bytes gives 00 00 12 34. Higher bits that do not fit are dropped without notice.
void PutBe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

// Gathers a record's data field by field, in call order; the header is put in front only by
// Record, once the data's size is known.
class Writer {
public:
    void Byte(uint8_t b) { m_out.push_back(b); }
    void Zeros(size_t n) { m_out.insert(m_out.end(), n, 0); }
    void Fixed(uint64_t v, int bytes) {
        // An offset rather than a pointer, since the resize may move the buffer.
        const size_t at = m_out.size();
        m_out.resize(at + size_t(bytes));
        PutBe(m_out.data() + at, v, bytes);
    }
    // A variable-length integer: its length in bytes, then its bytes (at least one).
    void VarInt(uint64_t v) {
        // Zero still takes one byte (01 00), and 300 becomes 02 01 2C. Stopping at 8 keeps the
        // shift below 64 bits, past which it would be undefined.
        int n = 1;
        while (n < 8 && (v >> (8 * n)) != 0) ++n;
        Byte(uint8_t(n));
        Fixed(v, n);
    }
    void VarText(const std::string& s) {
        // The length goes in a single byte, so longer text is cut to 255 bytes.
        const size_t n = std::min<size_t>(s.size(), 255);
        Byte(uint8_t(n));
        m_out.insert(m_out.end(), s.begin(), s.begin() + long(n));
    }
    void Bytes(const uint8_t* p, size_t n) { m_out.insert(m_out.end(), p, p + n); }
    // The record: status 0, flags, revision and type, the data's size, the data.
    RecordBytes Record(uint8_t flags, uint8_t revision, uint8_t type) const {
        RecordBytes r(8);
        r[2] = flags;
        // Revision in the high four bits, type in the low: a volume's 5 and 1 give 0x51.
        r[3] = uint8_t(revision << 4 | type);
        // The size counts the data alone, without these 8 header bytes.
        PutBe(r.data() + 4, m_out.size(), 4);
        r.insert(r.end(), m_out.begin(), m_out.end());
        return r;
    }

private:
    std::vector<uint8_t> m_out;
};

// The 14-byte state every volume and component of the disks holds.
void State(Writer& w) {
    w.Bytes(reinterpret_cast<const uint8_t*>("ACTIVE"), 6);
    w.Zeros(8);
}

}  // namespace

RecordBytes BuildVolumeRecord(const VolumeFields& v, const GroupForm& form) {
    Writer w;
    w.VarInt(v.id);
    w.VarText(v.name);
    w.VarText("gen");
    w.VarText("");
    State(w);
    w.Byte(3);  // the type of a volume that is not RAID-5
    w.Byte(1);
    w.Byte(v.number);
    w.Zeros(3);
    w.Byte(0x11);
    w.VarInt(v.components);
    w.Fixed(v.commit, 8);
    w.Fixed(form.AfterCommit(v.commit), 8);
    w.VarInt(v.sectors);
    w.Zeros(4);
    w.Byte(v.partitionType);
    w.Bytes(v.guid.data(), v.guid.size());
    // The hint is written under the same test that sets flag 0x02 below; the two must change
    // together, or the flag would contradict the data.
    if (!v.driveHint.empty()) w.VarText(v.driveHint);
    return w.Record(v.driveHint.empty() ? 0x00 : 0x02, 5, 1);
}

RecordBytes BuildComponentRecord(const ComponentFields& c) {
    Writer w;
    w.VarInt(c.id);
    w.VarText(c.name);
    w.VarText("ACTIVE");
    w.Byte(c.type);
    w.Zeros(4);
    w.VarInt(c.partitions);
    w.Fixed(c.commit, 8);
    w.Fixed(0, 8);
    w.VarInt(c.volumeId);
    w.Byte(0);
    // The stripe size alone decides: with 0, `columns` is left out too and flag 0x10 stays clear.
    const bool striped = c.stripeSectors != 0;
    if (striped) {
        w.VarInt(c.stripeSectors);
        w.VarInt(c.columns);
    }
    return w.Record(striped ? 0x10 : 0x00, 3, 2);
}

RecordBytes BuildPartitionRecord(const PartitionFields& p, const GroupForm& form) {
    Writer w;
    w.VarInt(p.id);
    w.VarText(p.name);
    // MovePartitionRecord steps over these four fixed fields as one run of 28 bytes (4 + 8 + 8 +
    // 8), so a change in their widths or order must be made there as well.
    w.Zeros(4);
    w.Fixed(p.commit, 8);
    w.Fixed(p.start, 8);
    w.Fixed(p.volumeOffset, 8);
    w.VarInt(p.sectors);
    w.VarInt(p.componentId);
    w.VarInt(p.diskId);
    // Column 0 is a real index and is written; only a negative one leaves out both the field and
    // flag 0x08.
    if (p.index >= 0) w.VarInt(uint64_t(p.index));
    w.Byte(0);
    return w.Record(uint8_t(form.partitionFlags | (p.index >= 0 ? 0x08 : 0x00)), 3, 3);
}

RecordBytes BuildDiskRecord(const DiskFields& d) {
    Writer w;
    w.VarInt(d.id);
    w.VarText(d.name);
    w.VarText(d.guid);
    w.VarText("");
    w.Zeros(4);
    w.Fixed(d.sequence, 8);
    return w.Record(0, 3, 4);
}

RecordBytes BuildGroupRecord(const GroupFields& g) {
    Writer w;
    w.VarInt(g.id);
    w.VarText(g.name);
    w.VarText(g.guid);
    w.Zeros(12);
    return w.Record(0, 3, 5);
}

void PutRecordSlot(uint8_t* slot, uint32_t slotBytes, uint32_t slotNumber, uint32_t recordNumber,
                   const RecordBytes& record) {
    // Must come first: it clears the whole slot, which also zeroes the space after a short record.
    PutBlankSlot(slot, slotBytes, slotNumber);
    PutBe(slot + 8, recordNumber, 4);
    PutBe(slot + 12, 0, 2);
    PutBe(slot + 14, 1, 2);
    // A 128-byte slot has room for 112 bytes of record, its 8-byte header included.
    std::memcpy(slot + 16, record.data(), std::min<size_t>(record.size(), slotBytes - 16));
}

void PutBlankSlot(uint8_t* slot, uint32_t slotBytes, uint32_t slotNumber) {
    std::memset(slot, 0, slotBytes);
    std::memcpy(slot, "VBLK", 4);
    PutBe(slot + 4, slotNumber, 4);
}

// The last field ends at 0xC5, so `sectorSize` must be at least 197 bytes.
std::vector<uint8_t> BuildVmdbHeader(const VmdbFields& f, uint32_t sectorSize) {
    std::vector<uint8_t> v(sectorSize, 0);
    std::memcpy(v.data(), "VMDB", 4);
    PutBe(v.data() + 4, f.slotCount, 4);
    PutBe(v.data() + 8, f.slotBytes, 4);
    PutBe(v.data() + 12, f.firstSlotOffset, 4);
    PutBe(v.data() + 0x10, 1, 2);
    PutBe(v.data() + 0x12, 4, 2);
    PutBe(v.data() + 0x14, 10, 2);
    // The caps keep each text inside its field: 0x16 + 31 = 0x35, where the GUID starts, and 0x35
    // + 64 = 0x75, where the sequences start. Shorter text is followed by the zeros already there.
    std::memcpy(v.data() + 0x16, f.groupName.data(), std::min<size_t>(f.groupName.size(), 31));
    std::memcpy(v.data() + 0x35, f.groupGuid.data(), std::min<size_t>(f.groupGuid.size(), 64));
    PutBe(v.data() + 0x75, f.sequence, 8);
    PutBe(v.data() + 0x7D, f.sequence, 8);
    // Each set of four counts takes 16 bytes, so the 12 bytes from 0x95 to 0xA0 stay zero.
    for (unsigned at : {0x85u, 0xA1u}) {
        PutBe(v.data() + at, f.volumes, 4);
        PutBe(v.data() + at + 4, f.components, 4);
        PutBe(v.data() + at + 8, f.partitions, 4);
        PutBe(v.data() + at + 12, f.disks, 4);
    }
    PutBe(v.data() + 0xBD, f.timestamp, 8);
    return v;
}

uint64_t FileTimeNow() {
    const auto since1970 =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    // One microsecond is ten 100 ns units; the constant is the span from 1601 to 1970 in those
    // units. One second past 1970 gives 116444736010000000.
    return uint64_t(since1970.count()) * 10 + 116444736000000000ull;
}

std::array<uint8_t, 16> RandomGuidBytes() {
    const GUID g = platform::NewRandomGuid();
    std::array<uint8_t, 16> b{};
    // The first three GUID fields are integers in the machine's byte order, so they are written
    // big-endian to match the text; Data4 is already a byte array and is copied as it is.
    PutBe(b.data(), g.Data1, 4);
    PutBe(b.data() + 4, g.Data2, 2);
    PutBe(b.data() + 6, g.Data3, 2);
    std::memcpy(b.data() + 8, g.Data4, 8);
    return b;
}

std::string GuidText(const std::array<uint8_t, 16>& b) {
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        // Dashes before these bytes give the usual 8-4-4-4-12 grouping, 36 characters in lower
        // case.
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += hex[b[i] >> 4];
        s += hex[b[i] & 15];
    }
    return s;
}

}  // namespace ldm
