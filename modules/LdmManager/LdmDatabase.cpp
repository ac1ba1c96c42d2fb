/*
 * Reads a dynamic disk's LDM metadata into an LdmMetadata and replaces its database through a
 * fixed sequence of synced writes. ReadLdmMetadata finds the private header through the partition
 * table, loads the whole metadata area into memory and hands it to ParseMetadataArea, which
 * follows the TOCBLOCK to the database and has ParseDatabaseRecords join and decode the VBLK
 * slots. WriteDatabase works from such a read, using temporary copies so that the database in use
 * is not overwritten. CompleteDatabaseWrite rereads a disk where that sequence stopped, lets
 * LookAtDatabaseWrite judge how far it came, and finishes it. The config bytes in memory are a
 * snapshot, so they are read again after writes before more decisions rest on them.
 */
#include "LdmDatabase.h"

#include "LdmDatabaseRules.h"
#include "LdmDiskFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

namespace ldm {

namespace {

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// Each byte is widened to uint32_t before its shift, since 0x80 or more shifted by 24 as a plain
// int would run into the sign bit.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

// Ends at the first zero byte or at `max`, so a field filled to its last byte needs no terminator.
std::string Text(const uint8_t* p, size_t max) {
    size_t n = 0;
    while (n < max && p[n]) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Loops because pread may return fewer bytes than asked. The end of the file (0) counts as failure
// like an error does, so true means the whole buffer is filled; after false it may be filled in
// part.
bool ReadAt(int fd, int64_t offset, void* buffer, size_t size) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, offset + int64_t(done));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// As ReadAt, but for writing: false can leave the first part of the range already changed on the
// disk. Nothing is flushed here; WriteSynced adds that.
bool WriteAt(int fd, int64_t offset, const void* buffer, size_t size) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, in + done, size - done, offset + int64_t(done));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// A cursor over one record's data: variable-length integers and strings, fixed fields.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // A skip past the end moves nothing and marks the cursor failed. The mark is never taken back,
    // so a parser can read a whole row of fields and ask Ok() once at the end.
    bool Skip(size_t n) {
        if (m_at + n > m_size) return m_ok = false;
        m_at += n;
        return true;
    }
    // One length byte, then that many bytes, highest first: 02 01 05 gives 0x0105 = 261 with
    // *length 2, and a length byte of 0 gives 0. `limit` is the most bytes allowed, so callers
    // that narrow to uint32_t pass 4. On failure the result is 0, the cursor stays put and *length
    // is not set.
    uint64_t VarInt(size_t limit, size_t* length = nullptr) {
        if (m_at >= m_size || m_data[m_at] > limit || m_at + 1 + m_data[m_at] > m_size) {
            m_ok = false;
            return 0;
        }
        const size_t n = m_data[m_at++];
        if (length) *length = n;
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = v << 8 | m_data[m_at++];
        return v;
    }
    // The length byte comes first and there is no terminator, so a string can hold 0 to 255 bytes.
    std::string VarText() {
        if (m_at >= m_size || m_at + 1 + m_data[m_at] > m_size) {
            m_ok = false;
            return std::string();
        }
        const size_t n = m_data[m_at++];
        std::string s(reinterpret_cast<const char*>(m_data + m_at), n);
        m_at += n;
        return s;
    }
    uint8_t Byte() {
        if (m_at >= m_size) {
            m_ok = false;
            return 0;
        }
        return m_data[m_at++];
    }
    uint64_t Fixed64() {
        if (m_at + 8 > m_size) {
            m_ok = false;
            return 0;
        }
        const uint64_t v = Be64(m_data + m_at);
        m_at += 8;
        return v;
    }
    size_t At() const { return m_at; }
    bool Ok() const { return m_ok; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    bool m_ok = true;
};

// Parses one record's data (after the 8-byte record header) into `r`.
bool ParseRecord(const uint8_t* data, size_t size, VblkRecord* r) {
    // Positions from this cursor count from the start of the data, so childrenAt and commitAt need
    // 8 added to index r->bytes. A failed read yields zero or an empty string and parsing goes on;
    // `r` is only meaningful when the final Ok() holds.
    Cursor c(data, size);
    r->id = uint32_t(c.VarInt(4));
    r->name = c.VarText();
    switch (r->type) {
    case 1:  // volume
        if (r->revision != 5) return false;
        c.VarText();  // "gen" or "raid5"
        c.VarText();
        c.Skip(14);  // state
        c.Skip(1 + 1);
        r->volumeNumber = c.Byte();
        c.Skip(3 + 1);
        // The 1 steps over the length byte, so childrenAt names the first byte of the value
        // itself: with the length byte at 40, the value starts at 41 and runs for childrenLength
        // bytes.
        r->childrenAt = c.At() + 1;
        r->children = uint32_t(c.VarInt(4, &r->childrenLength));
        r->commitAt = c.At();
        r->commit = c.Fixed64();
        r->afterCommit = c.Fixed64();
        r->size = c.VarInt(8);
        c.Skip(4);
        r->partitionType = c.Byte();
        return c.Ok();
    case 2:  // component
        if (r->revision != 3) return false;
        c.VarText();  // state
        r->componentType = c.Byte();
        c.Skip(4);
        r->children = uint32_t(c.VarInt(4));
        r->commitAt = c.At();
        r->commit = c.Fixed64();
        c.Skip(8);
        r->parent = uint32_t(c.VarInt(4));
        return c.Ok();
    case 3:  // partition
        if (r->revision != 3) return false;
        c.Skip(4);
        r->commitAt = c.At();
        r->commit = c.Fixed64();
        r->start = c.Fixed64();
        c.Fixed64();  // offset in the volume
        r->size = c.VarInt(8);
        r->parent = uint32_t(c.VarInt(4));
        r->diskId = uint32_t(c.VarInt(4));
        return c.Ok();
    case 4:  // disk
        if (r->revision == 3) {
            r->guid = c.VarText();
        } else if (r->revision == 4) {
            static const char* hex = "0123456789abcdef";
            if (!c.Skip(0) || c.At() + 16 > size) return false;
            const uint8_t* g = data + c.At();
            // The 16 raw bytes are printed in stored order, without swapping any group, with
            // dashes before bytes 4, 6, 8 and 10. That gives 32 hex digits and 4 dashes, 36
            // characters.
            for (int i = 0; i < 16; ++i) {
                if (i == 4 || i == 6 || i == 8 || i == 10) r->guid += '-';
                r->guid += hex[g[i] >> 4];
                r->guid += hex[g[i] & 15];
            }
        } else {
            return false;
        }
        // The record ends with the disk's transaction sequence.
        if (c.Ok() && size >= c.At() + (r->revision == 4 ? 16 : 0) + 8) {
            // Located from the end of the data, not from the cursor, so it depends on the record
            // having been cut to its stated size. For revision 4 the cursor still stands before
            // the 16 GUID bytes, which is why the condition adds them. A record too short for the
            // sequence still parses, with commit and commitAt left at 0.
            r->commitAt = size - 8;
            r->commit = Be64(data + size - 8);
        }
        return c.Ok();
    case 5:  // group
        // Only the id and name read above are kept; commit and commitAt stay 0.
        return c.Ok();
    default:
        return false;
    }
}

// Where the primary private header lies: sector 6 of an MBR disk whose table holds an LDM
// partition, the last sector of a GPT disk's LDM metadata partition.
bool FindPrivhead(int fd, uint32_t sectorSize, int64_t* sector) {
    platform::DiskLayout layout;
    if (!ReadDiskTable(fd, sectorSize, &layout)) return false;
    for (const platform::PartitionRecord& r : layout.partitions) {
        // The first matching entry in table order decides. A metadata partition starting at sector
        // 34 with 2048 sectors gives 34 + 2048 - 1 = 2081; the test for a count above 0 keeps an
        // empty entry from naming the sector before its start.
        if (layout.style == PARTITION_STYLE_GPT && r.typeGuid == PARTITION_LDM_METADATA_GUID && r.sectorCount > 0) {
            *sector = int64_t(r.startLba + r.sectorCount - 1);
            return true;
        }
        if (layout.style == PARTITION_STYLE_MBR && r.mbrType == 0x42) {
            *sector = 6;
            return true;
        }
    }
    return false;
}

}  // namespace

uint32_t HeaderChecksum(const uint8_t* sector, uint32_t sectorSize) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < sectorSize; ++i)
        if (i < 8 || i > 11) sum += sector[i];
    return sum;
}

// Read through databaseStart, so while the TOCBLOCK points at a write's copy this is the copy's
// sequence.
uint64_t LdmMetadata::CommittedSequence() const { return Be64(Vmdb() + 0x75); }

uint32_t LdmMetadata::KlogSectorCount() const { return KlogSectors(Log(), LogBytes(), sectorSize); }

// Finds the end of the highest slot a kept record uses, then rounds up to whole sectors. With
// slots of 128 bytes from offset 512 and slot 9 the highest, `last` is 10, the end is 512 + 1280 =
// 1792, and 512-byte sectors make it 2048. Blank slots after that are not counted.
size_t LdmMetadata::UsedBytes() const {
    uint32_t last = 0;
    for (const VblkRecord& r : records)
        for (uint32_t s : r.entries) last = std::max(last, s + 1);
    const size_t bytes = firstSlotOffset + size_t(last) * slotBytes;
    return (bytes + sectorSize - 1) / sectorSize * sectorSize;
}

// The pointer goes into `records`, so it is lost once that vector changes. If two records share
// type and id, the first one is returned.
const VblkRecord* LdmMetadata::Find(uint8_t type, uint32_t id) const {
    for (const VblkRecord& r : records)
        if (r.type == type && r.id == id) return &r;
    return nullptr;
}

bool ParseDatabaseRecords(const uint8_t* vmdb, size_t bytes, std::vector<VblkRecord>* out, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    if (bytes < 0x100 || std::memcmp(vmdb, "VMDB", 4) != 0) return fail("no VMDB");
    const uint32_t slotBytes = Be32(vmdb + 8), firstSlotOffset = Be32(vmdb + 12);
    // The lower bound on slotBytes is tested first, so the remainder is never taken by zero. It
    // also leaves at least 16 data bytes after a slot's own 16-byte header, enough for the 8-byte
    // record header read below even from a single slot.
    if (slotBytes < 32 || slotBytes > 4096 || firstSlotOffset < 0x100 || firstSlotOffset % slotBytes != 0)
        return fail("the VMDB's entries do not fit the metadata area");
    // The slots the bytes hold whole.
    const uint32_t slotCount = uint32_t(
        std::min<uint64_t>(Be32(vmdb + 4), bytes > firstSlotOffset ? (bytes - firstSlotOffset) / slotBytes : 0));
    const auto slotAt = [&](uint32_t index) { return vmdb + firstSlotOffset + size_t(index) * slotBytes; };
    // The records: slots with the VBLK magic, up to the first without it. A record fills the
    // entries that carry its number, each holding the next slotBytes - 16 of its bytes.
    struct Spread {
        uint16_t total = 0;
        // Ordered by entry, so walking the map joins a record's parts in the right order even when
        // its slots lie scattered or reversed on the disk.
        std::map<uint16_t, uint32_t> slots;  // entry -> slot
    };
    std::map<uint32_t, Spread> byNumber;
    // byNumber sorts by record number; this list keeps the result in disk order instead.
    std::vector<uint32_t> order;  // record numbers in the order their first slot comes
    const size_t dataBytes = slotBytes - 16;
    for (uint32_t s = 0; s < slotCount; ++s) {
        const uint8_t* slot = slotAt(s);
        if (std::memcmp(slot, "VBLK", 4) != 0) break;
        const uint32_t number = Be32(slot + 8);
        const uint16_t entry = Be16(slot + 12), total = Be16(slot + 14);
        // Tested before the entry check, since no entry number is below a total of 0. A blank slot
        // is passed over, while a slot without the magic ends the scan.
        if (total == 0) continue;  // a blank slot
        if (entry >= total) return fail("a VBLK names an entry past its record");
        Spread& spread = byNumber[number];
        if (spread.slots.empty()) {
            spread.total = total;
            order.push_back(number);
        }
        if (spread.total != total || !spread.slots.emplace(entry, s).second)
            return fail("two VBLKs claim one entry of a record");
    }
    // Collected here and moved to `out` only after the last record has parsed, so a failure leaves
    // the caller's vector as it was.
    std::vector<VblkRecord> records;
    for (uint32_t number : order) {
        const Spread& spread = byNumber[number];
        // Entries are distinct and each is below the total, so an equal count proves that all of 0
        // to total - 1 are present.
        if (spread.slots.size() != spread.total) return fail("a record lacks some of its VBLKs");
        VblkRecord r;
        r.number = number;
        std::vector<uint8_t> joined;
        for (const auto& [entry, s] : spread.slots) {
            r.entries.push_back(s);
            joined.insert(joined.end(), slotAt(s) + 16, slotAt(s) + 16 + dataBytes);
        }
        // One byte holds both: 0x51 is type 1 (a volume) in its low half and revision 5 in its
        // high half, the revision ParseRecord accepts for volumes.
        r.type = joined[3] & 0x0F;
        r.revision = joined[3] >> 4;
        r.flags = joined[2];
        if (r.type == 0) continue;
        // The stated data length is capped at what the slots hold: one 128-byte slot carries 112
        // bytes, so at most 104 after the record header. Cutting the padding off matters for disk
        // records, whose sequence is found by counting back from the end.
        const uint32_t size = std::min<uint32_t>(Be32(joined.data() + 4), uint32_t(joined.size() - 8));
        joined.resize(8 + size);
        // Moved in before ParseRecord runs, because Data() and DataSize() read from r.bytes.
        r.bytes = std::move(joined);
        if (!ParseRecord(r.Data(), r.DataSize(), &r)) return fail("a VBLK record cannot be read");
        records.push_back(std::move(r));
    }

    *out = std::move(records);
    return true;
}

bool ReadLdmMetadata(int fd, uint32_t sectorSize, LdmMetadata* out, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    // Filled apart from `out`, which changes only when the whole read succeeds.
    LdmMetadata m;
    m.sectorSize = sectorSize;
    if (sectorSize < 512 || !FindPrivhead(fd, sectorSize, &m.privheadSector)) return fail(kNoLdmPartition);
    const int64_t diskBytes = platform::DiskImageSize(fd);
    m.privhead.resize(sectorSize);
    if (!ReadAt(fd, m.privheadSector * sectorSize, m.privhead.data(), sectorSize) ||
        std::memcmp(m.privhead.data(), "PRIVHEAD", 8) != 0)
        return fail("no private header");
    const uint8_t* ph = m.privhead.data();
    if (HeaderChecksum(ph, sectorSize) != Be32(ph + 8)) return fail("the private header's checksum is wrong");
    m.diskGuid = Text(ph + 0x30, 64);
    m.groupGuid = Text(ph + 0xB0, 64);
    m.dataStart = int64_t(Be64(ph + 0x11B));
    m.dataSize = int64_t(Be64(ph + 0x123));
    // These two are needed already here to find and size the area on the disk. ParseMetadataArea
    // derives the header fields again, so that it also works on bytes that were not just read from
    // a disk.
    m.configStart = int64_t(Be64(ph + 0x12B));
    m.configSectors = int64_t(Be64(ph + 0x133));
    // The upper limit also bounds the buffer allocated below: 65536 sectors of 512 bytes are 32
    // MiB. The lower limit is the 8 sectors ParseMetadataArea asks for.
    if (m.configSectors < 8 || m.configSectors > 65536 || m.configStart < 1 ||
        (m.configStart + m.configSectors) * int64_t(sectorSize) > diskBytes)
        return fail("the metadata area lies outside the disk");
    m.config.resize(size_t(m.configSectors) * sectorSize);
    if (!ReadAt(fd, m.configStart * sectorSize, m.config.data(), m.config.size()))
        return fail("the metadata area cannot be read");
    if (!ParseMetadataArea(&m, why)) return false;
    *out = std::move(m);
    return true;
}

bool ParseMetadataArea(LdmMetadata* metadata, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    // Works in place, so when a later check fails the fields set before it keep their new values.
    LdmMetadata& m = *metadata;
    const uint32_t sectorSize = m.sectorSize;
    if (m.privhead.size() != sectorSize || m.config.size() < 8 * size_t(sectorSize) ||
        m.config.size() % sectorSize != 0)
        return fail("the metadata area is not whole");
    {
        const uint8_t* ph = m.privhead.data();
        m.diskGuid = Text(ph + 0x30, 64);
        m.groupGuid = Text(ph + 0xB0, 64);
        m.dataStart = int64_t(Be64(ph + 0x11B));
        m.dataSize = int64_t(Be64(ph + 0x123));
        m.configStart = int64_t(Be64(ph + 0x12B));
        // Taken from the buffer's length and not from the header, so the bounds checks below match
        // the bytes actually in memory.
        m.configSectors = int64_t(m.config.size() / sectorSize);
    }
    const uint8_t* toc = m.Toc();
    if (std::memcmp(toc, "TOCBLOCK", 8) != 0 || HeaderChecksum(toc, sectorSize) != Be32(toc + 8))
        return fail("no sound TOCBLOCK");
    // Starts at -1 so that a TOCBLOCK without a config entry fails the range check below.
    m.databaseStart = -1;
    // The two entries lie 0x22 (34) bytes apart from offset 0x24 (36): the name first, the start
    // 10 bytes in, the size 18 bytes in. The starts are therefore read at offsets 46 and 80.
    for (int i = 0; i < 2; ++i)
        if (Text(toc + 0x24 + i * 0x22, 8) == "config") m.databaseStart = int64_t(Be64(toc + 0x24 + i * 0x22 + 10));
    if (m.databaseStart < 3 || m.databaseStart >= m.configSectors) return fail("the TOCBLOCK names no database");
    for (int i = 0; i < 2; ++i) {
        const uint8_t* entry = toc + 0x24 + i * 0x22;
        if (Text(entry, 8) != "log") continue;
        const int64_t start = int64_t(Be64(entry + 10)), size = int64_t(Be64(entry + 18));
        // A log area outside the metadata area is left unknown (the KLOG is then not written).
        if (start >= 3 && size > 0 && size <= m.configSectors && start <= m.configSectors - size)
            m.logStart = start, m.logSectors = size;
    }
    const uint8_t* vmdb = m.Vmdb();
    if (std::memcmp(vmdb, "VMDB", 4) != 0) return fail("no VMDB");
    m.slotCount = Be32(vmdb + 4);
    m.slotBytes = Be32(vmdb + 8);
    m.firstSlotOffset = Be32(vmdb + 12);
    const size_t room = m.config.size() - size_t(m.databaseStart) * sectorSize;
    // The slots are read as far as the metadata area holds them: while a write points the
    // TOCBLOCK at the database's copy, that copy may lie where fewer slots than the VMDB counts fit.
    if (m.slotBytes < 32 || m.slotBytes > 4096 || sectorSize % m.slotBytes != 0 || m.firstSlotOffset < 0x100 ||
        m.firstSlotOffset % m.slotBytes != 0 || m.firstSlotOffset >= room)
        return fail("the VMDB's entries do not fit the metadata area");

    if (!ParseDatabaseRecords(vmdb, room, &m.records, why)) return false;

    // The counts the VMDB states, and every reference, as the readers check them.
    uint32_t counts[5] = {};
    for (const VblkRecord& r : m.records)
        if (r.type >= 1 && r.type <= 4) ++counts[r.type];
    if (counts[1] != Be32(vmdb + 0x85) || counts[2] != Be32(vmdb + 0x89) || counts[3] != Be32(vmdb + 0x8D) ||
        counts[4] != Be32(vmdb + 0x91))
        return fail("the VMDB's counts do not match its records");
    // Done after all records are parsed, since a partition or component may come before the record
    // it names.
    for (const VblkRecord& r : m.records) {
        if (r.type == 3 && (!m.Find(2, r.parent) || !m.Find(4, r.diskId)))
            return fail("partition " + r.name + " names a record that is not there");
        if (r.type == 2 && !m.Find(1, r.parent)) return fail("component " + r.name + " names no volume");
    }
    return true;
}

std::vector<uint8_t> KlogFor(const LdmMetadata& disk, const std::vector<uint8_t>& database) {
    // Zero is answered before Log() is used, which is null when no log area is known. Callers take
    // the empty result as "no KLOG to write".
    const uint32_t n = disk.KlogSectorCount();
    if (n == 0) return {};
    std::vector<uint8_t> klog(disk.Log(), disk.Log() + size_t(n) * disk.sectorSize);
    EndKlogAt(klog.data(), disk.sectorSize, CommittedSequenceOf(database));
    return klog;
}

namespace {

bool AllZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// The flush after each write gives the sequence its order: the next write is not issued until this
// one is reported as stored. Without it a TOCBLOCK could reach the disk before the copy it points
// at.
bool WriteSynced(int fd, int64_t offset, const void* bytes, size_t size) {
    return WriteAt(fd, offset, bytes, size) && ::fdatasync(fd) == 0;
}

// An area the TOCBLOCK names as it is outside a write (start, sectors): where the area's other
// TOCBLOCK copies have it (a write moves only the one at sector 2), else where that one has it.
std::pair<int64_t, int64_t> AreaOutsideWrites(const LdmMetadata& disk, const std::string& name) {
    const uint32_t ss = disk.sectorSize;
    // Starts just past sector 2, whose TOCBLOCK may be pointing at the copies. The checksum test
    // keeps a sector that merely begins with the magic from being believed.
    for (int64_t s = 3; s < disk.configSectors; ++s) {
        const uint8_t* other = disk.config.data() + size_t(s) * ss;
        if (std::memcmp(other, "TOCBLOCK", 8) != 0 || HeaderChecksum(other, ss) != Be32(other + 8)) continue;
        for (const TocArea& area : TocAreas(other))
            if (area.name == name && area.sectors > 0 && area.start >= 3 &&
                area.start <= disk.configSectors - area.sectors)
                return {area.start, area.sectors};
    }
    for (const TocArea& area : TocAreas(disk.Toc()))
        if (area.name == name) return {area.start, area.sectors};
    return {0, 0};
}

std::pair<int64_t, int64_t> LogAreaOutsideWrites(const LdmMetadata& disk) {
    const auto area = AreaOutsideWrites(disk, "log");
    return area.second > 0 ? area : std::make_pair(disk.logStart, disk.logSectors);
}

// The TOCBLOCK of a disk as it is outside a write: the one at sector 2 with the config area at
// `databaseStart` (its size where the other copies have it) and the log area where it is
// outside writes.
bool RestoredToc(const LdmMetadata& disk, int64_t databaseStart, std::vector<uint8_t>* toc) {
    const uint32_t ss = disk.sectorSize;
    toc->assign(disk.Toc(), disk.Toc() + ss);
    // In the middle of a write sector 2 names the copies, so the lasting places cannot come from
    // it: the log's are looked up in the other TOCBLOCKs and the database's start is passed in by
    // the caller.
    const auto [logStart, logSectors] = LogAreaOutsideWrites(disk);
    const int64_t configSectors = AreaOutsideWrites(disk, "config").second;
    return PointTocArea(toc->data(), ss, "config", databaseStart, configSectors > 0 ? configSectors : -1) &&
           (logSectors == 0 || PointTocArea(toc->data(), ss, "log", logStart, logSectors));
}

}  // namespace

bool WriteDatabase(int fd, const LdmMetadata& disk, const std::vector<uint8_t>& database, const WriteGate& gate,
                   std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    const uint32_t ss = disk.sectorSize;
    const int64_t sectors = int64_t(database.size() / ss);
    if (database.size() % ss != 0 || sectors < 1) return fail("the database is not whole sectors");
    const std::vector<uint8_t> klog = KlogFor(disk, database);
    const int64_t klogSectors = int64_t(klog.size() / ss);
    // Comes before the first write, so a refusal leaves the disk untouched.
    if (!CanWriteDatabase(disk, database.size(), why)) return false;
    const CopyPlaces places = CopyPlacesFor(disk, database.size(), disk.databaseStart);
    const int64_t copyStart = places.database, klogCopy = places.klog;

    const int64_t area = disk.configStart * ss;
    // Kept as read, because one of the last steps puts exactly these bytes back in sector 2.
    const std::vector<uint8_t> toc(disk.Toc(), disk.Toc() + ss);
    std::vector<uint8_t> moved = toc;
    PointTocArea(moved.data(), ss, "config", copyStart, places.configSectors);
    if (klogSectors > 0) PointTocArea(moved.data(), ss, "log", klogCopy, klogSectors);
    const std::vector<uint8_t> zeros(std::max(database.size(), klog.size()), 0);

    // `bytes` only borrows from the vectors above, so they must neither change size nor go away
    // until the last step is written.
    struct Step {
        int64_t offset;
        const uint8_t* bytes;
        size_t size;
    };
    // The order carries the guarantee. Both copies are complete before sector 2 names them, the
    // database's and the KLOG's own places are overwritten only while sector 2 points away from
    // them, and the copies are cleared only once it points back. Swapping steps across either
    // TOCBLOCK write would let a reader meet half-written data.
    std::vector<Step> steps;
    if (klogSectors > 0) steps.push_back({area + klogCopy * ss, klog.data(), klog.size()});
    steps.push_back({area + copyStart * ss, database.data(), database.size()});
    steps.push_back({area + 2 * ss, moved.data(), ss});
    steps.push_back({area + disk.databaseStart * ss, database.data(), database.size()});
    if (klogSectors > 0) steps.push_back({area + disk.logStart * ss, klog.data(), klog.size()});
    steps.push_back({area + 2 * ss, toc.data(), ss});
    steps.push_back({area + copyStart * ss, zeros.data(), database.size()});
    if (klogSectors > 0) steps.push_back({area + klogCopy * ss, zeros.data(), klog.size()});
    for (const Step& step : steps) {
        // An empty gate never stops the run. A stop or a failed write undoes nothing;
        // CompleteDatabaseWrite is what picks up from there.
        if (gate && !gate()) return fail("stopped");
        if (!WriteSynced(fd, step.offset, step.bytes, step.size)) return fail("the metadata area cannot be written");
    }
    return true;
}

namespace {

// Where a write of `database` puts its copies on a disk read as `md` (at any step of it): the
// database's sectors and the KLOG's, bytes into the metadata area, and the KLOG's length.
struct WriteCopies {
    size_t database = 0, klog = 0, klogBytes = 0;
    int64_t databaseSector = -1;
};
WriteCopies CopiesOf(const LdmMetadata& md, size_t bytes, int64_t databaseStart) {
    const uint32_t ss = md.sectorSize;
    const CopyPlaces places = CopyPlacesFor(md, bytes, databaseStart);
    WriteCopies c;
    c.databaseSector = places.database;
    // A missing place (-1) becomes offset 0 here, so databaseSector must be tested before this
    // offset is used.
    c.database = size_t(std::max<int64_t>(places.database, 0)) * ss;
    c.klogBytes = size_t(places.klogSectors) * ss;
    c.klog = size_t(places.klog) * ss;
    return c;
}

}  // namespace

CopyPlaces CopyPlacesFor(const LdmMetadata& disk, size_t bytes, int64_t databaseStart) {
    const uint32_t ss = disk.sectorSize;
    const int64_t sectors = int64_t((bytes + ss - 1) / ss);
    const auto [logStart, logSectors] = LogAreaOutsideWrites(disk);
    CopyPlaces p;
    p.klogSectors = disk.KlogSectorCount();
    p.klog = logStart + p.klogSectors;
    // The log area must hold the KLOG twice, itself and its copy. If it cannot, `database` stays
    // -1, which callers take as no room.
    if (2 * p.klogSectors > logSectors) return p;
    // Before the database, after the TOCBLOCKs; else in the log area after the KLOG's copy.
    if (kDatabaseCopyStart + sectors <= databaseStart) {
        // For example, 20 sectors with the database at 40 fit, as 3 + 20 = 23 is not past 40; with
        // the database at 20 they would not.
        p.database = kDatabaseCopyStart;
    } else if (p.klog + p.klogSectors + sectors <= logStart + logSectors) {
        // With a log area of 50 sectors from 100 and a KLOG of 10, the KLOG's copy goes to 110 and
        // the database's to 120. Twenty sectors end at 140, within the area's end at 150.
        p.database = p.klog + p.klogSectors;
    } else {
        return p;
    }
    // The config area the TOCBLOCK names while it points at the copy: as long as it is, within
    // the metadata area.
    int64_t configSectors = 0;
    for (const TocArea& a : TocAreas(disk.Toc()))
        if (a.name == "config") configSectors = a.sectors;
    // Shortened so the area does not run past the end: a config area of 1000 sectors, with the
    // copy at 120 of 1024, becomes 904.
    p.configSectors = std::min(configSectors, disk.configSectors - p.database);
    return p;
}

bool CanWriteDatabase(const LdmMetadata& disk, size_t bytes, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    const uint32_t ss = disk.sectorSize;
    if (bytes % ss != 0 || bytes == 0) return fail("the database is not whole sectors");
    if (bytes > disk.config.size() - size_t(disk.databaseStart) * ss)
        return fail("the database is larger than its place in the metadata area");
    const CopyPlaces places = CopyPlacesFor(disk, bytes, disk.databaseStart);
    if (places.database < 0) return fail("the metadata area has no room for a copy of the database");
    // The copies are zeroed at the end of a write, so only sectors that are zero already may be
    // borrowed; any other content would be lost. Copies left by a stopped write are refused too,
    // which is why CompleteDatabaseWrite clears them before it starts over.
    if (!AllZero(disk.config.data() + places.database * ss, bytes) ||
        !AllZero(disk.config.data() + places.klog * ss, size_t(places.klogSectors) * ss))
        return fail("the metadata area's free sectors are in use");
    return true;
}

DatabaseWriteState LookAtDatabaseWrite(const LdmMetadata& md, const std::vector<uint8_t>& database,
                                       int64_t databaseStart, const OldDatabaseCheck& isOld) {
    DatabaseWriteState look;
    const uint32_t ss = md.sectorSize;
    const size_t n = database.size();
    // Uses the start from before the write, not md.databaseStart, which may be the copy's by now
    // and would lead to other places.
    const WriteCopies copies = CopiesOf(md, n, databaseStart);
    // These bounds come before the comparisons below, which read `n` bytes at the copy and
    // klogBytes at the KLOG's copy.
    if (databaseStart < kDatabaseCopyStart || copies.databaseSector < 0 ||
        size_t(databaseStart) * ss > md.config.size() || copies.database + n > md.config.size() ||
        copies.klog + copies.klogBytes > md.config.size()) {
        look.why = "its metadata area is not the one recorded";
        return look;
    }
    const uint64_t sequence = CommittedSequenceOf(database);
    const uint8_t* copy = md.config.data() + copies.database;
    const uint8_t* klogCopy = md.config.data() + copies.klog;
    look.copyHoldsNew = std::memcmp(copy, database.data(), n) == 0;
    // The KLOG's copy: cleared, or ending at the new sequence.
    const bool klogCopyClear = copies.klogBytes == 0 || AllZero(klogCopy, copies.klogBytes) ||
                               (std::memcmp(klogCopy, "KLOG", 4) == 0 && KlogNewestSequence(klogCopy, ss) == sequence);
    // Each copy must be either cleared or new for a disk whose TOCBLOCK is at its own place.
    // Anything else there is not taken for a trace of this write.
    const bool copyClear = (look.copyHoldsNew || AllZero(copy, n)) && klogCopyClear;
    const size_t room = md.config.size() - size_t(md.databaseStart) * ss;
    const bool readsNew = room >= n && std::memcmp(md.Vmdb(), database.data(), n) == 0;
    // isOld is asked only when the new database is not found in its own place, so the state is
    // kOld exactly when isOld said yes.
    if (md.databaseStart == databaseStart && copyClear && (readsNew || isOld(md))) {
        look.state = readsNew ? DatabaseWriteState::kNew : DatabaseWriteState::kOld;
    } else if (md.databaseStart == copies.databaseSector && readsNew) {
        // Reading the new database through the copy is proof enough. The own place is not looked
        // at, since the write may have stopped halfway through it.
        look.state = DatabaseWriteState::kNew;
        look.tocAtCopy = true;
    } else {
        look.why = "it holds another database";
    }
    return look;
}

bool CompleteDatabaseWrite(int fd, uint32_t sectorSize, const std::vector<uint8_t>& database, int64_t databaseStart,
                           const OldDatabaseCheck& isOld, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    LdmMetadata md;
    if (!ReadLdmMetadata(fd, sectorSize, &md, why)) return false;
    const DatabaseWriteState look = LookAtDatabaseWrite(md, database, databaseStart, isOld);
    if (look.state == DatabaseWriteState::kOther) return fail(look.why);
    const uint32_t ss = sectorSize;
    const int64_t area = md.configStart * ss;
    const std::vector<uint8_t> zeros(std::max(database.size(), md.LogBytes()), 0);
    // Clears the copies that are not clear yet.
    const auto clearCopies = [&](const LdmMetadata& now) {
        const WriteCopies c = CopiesOf(now, database.size(), databaseStart);
        for (const auto& [at, size] : {std::pair<size_t, size_t>{c.database, database.size()}, {c.klog, c.klogBytes}})
            if (size > 0 && !AllZero(now.config.data() + at, size) &&
                !WriteSynced(fd, area + int64_t(at), zeros.data(), size))
                return false;
        return true;
    };
    if (look.state == DatabaseWriteState::kOld) {
        // Copies made before the stop: cleared (the disk still reads the old database), then written anew.
        if (!clearCopies(md)) return fail("the metadata area cannot be written");
        // Read again so that the metadata in memory shows the cleared copies; with the earlier
        // bytes WriteDatabase would refuse the sectors as in use.
        if (!ReadLdmMetadata(fd, ss, &md, why)) return false;
        return WriteDatabase(fd, md, database, nullptr, why);
    }
    const std::vector<uint8_t> klog = KlogFor(md, database);  // from the copy while the TOCBLOCK points there
    if (look.tocAtCopy) {
        // The database's own place, the KLOG's, then the TOCBLOCK back at them.
        std::vector<uint8_t> toc;
        if (!RestoredToc(md, databaseStart, &toc)) return fail("the TOCBLOCK cannot be put back");
        const int64_t logStart = LogAreaOutsideWrites(md).first;
        // The chain stops at the first failure, so sector 2 is switched back only after both own
        // places are stored. Until then readers keep using the copies.
        if (!WriteSynced(fd, area + databaseStart * ss, database.data(), database.size()) ||
            (!klog.empty() && !WriteSynced(fd, area + logStart * ss, klog.data(), klog.size())) ||
            !WriteSynced(fd, area + 2 * ss, toc.data(), toc.size()))
            return fail("the metadata area cannot be written");
    } else if (!klog.empty() && KlogNewestSequence(md.Log(), ss) != CommittedSequenceOf(database)) {
        // The new database beside a KLOG that still names the old sequence.
        if (!WriteSynced(fd, area + md.logStart * ss, klog.data(), klog.size()))
            return fail("the metadata area cannot be written");
    }
    // The earlier read may still show sector 2 at the copies; the cleanup starts only once the
    // disk, read anew, passes every check.
    if (!ReadLdmMetadata(fd, ss, &md, why)) return false;
    if (!clearCopies(md)) return fail("the metadata area cannot be written");
    return true;
}

}  // namespace ldm
