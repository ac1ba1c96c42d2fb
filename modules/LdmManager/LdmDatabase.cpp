#include "LdmDatabase.h"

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
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
void PutBe32(uint8_t* p, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
void PutBe64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

std::string Text(const uint8_t* p, size_t max) {
    size_t n = 0;
    while (n < max && p[n]) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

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
    bool Skip(size_t n) {
        if (m_at + n > m_size) return m_ok = false;
        m_at += n;
        return true;
    }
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
    Cursor c(data, size);
    r->id = uint32_t(c.VarInt(4));
    r->name = c.VarText();
    switch (r->type) {
    case 1:  // volume
        if (r->revision != 5) return false;
        c.VarText();  // "gen" or "raid5"
        c.VarText();
        c.Skip(14);  // state
        c.Skip(1 + 1 + 1 + 3 + 1);
        r->childrenAt = c.At() + 1;
        r->children = uint32_t(c.VarInt(4, &r->childrenLength));
        r->commitAt = c.At();
        c.Skip(16);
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
        c.Skip(16);
        r->parent = uint32_t(c.VarInt(4));
        return c.Ok();
    case 3:  // partition
        if (r->revision != 3) return false;
        c.Skip(4 + 8);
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
            for (int i = 0; i < 16; ++i) {
                if (i == 4 || i == 6 || i == 8 || i == 10) r->guid += '-';
                r->guid += hex[g[i] >> 4];
                r->guid += hex[g[i] & 15];
            }
        } else {
            return false;
        }
        return c.Ok();
    case 5:  // group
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

uint64_t LdmMetadata::CommittedSequence() const { return Be64(Vmdb() + 0x75); }

size_t LdmMetadata::UsedBytes() const {
    uint32_t last = 0;
    for (const VblkRecord& r : records)
        for (uint32_t s : r.entries) last = std::max(last, s + 1);
    const size_t bytes = firstSlotOffset + size_t(last) * slotBytes;
    return (bytes + sectorSize - 1) / sectorSize * sectorSize;
}

const VblkRecord* LdmMetadata::Find(uint8_t type, uint32_t id) const {
    for (const VblkRecord& r : records)
        if (r.type == type && r.id == id) return &r;
    return nullptr;
}

bool ReadLdmMetadata(int fd, uint32_t sectorSize, LdmMetadata* out, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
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
    m.configStart = int64_t(Be64(ph + 0x12B));
    m.configSectors = int64_t(Be64(ph + 0x133));
    if (m.configSectors < 8 || m.configSectors > 65536 || m.configStart < 1 ||
        (m.configStart + m.configSectors) * int64_t(sectorSize) > diskBytes)
        return fail("the metadata area lies outside the disk");
    m.config.resize(size_t(m.configSectors) * sectorSize);
    if (!ReadAt(fd, m.configStart * sectorSize, m.config.data(), m.config.size()))
        return fail("the metadata area cannot be read");
    const uint8_t* toc = m.Toc();
    if (std::memcmp(toc, "TOCBLOCK", 8) != 0 || HeaderChecksum(toc, sectorSize) != Be32(toc + 8))
        return fail("no sound TOCBLOCK");
    m.databaseStart = -1;
    for (int i = 0; i < 2; ++i)
        if (Text(toc + 0x24 + i * 0x22, 8) == "config") m.databaseStart = int64_t(Be64(toc + 0x24 + i * 0x22 + 10));
    if (m.databaseStart < 3 || m.databaseStart >= m.configSectors) return fail("the TOCBLOCK names no database");
    const uint8_t* vmdb = m.Vmdb();
    if (std::memcmp(vmdb, "VMDB", 4) != 0) return fail("no VMDB");
    m.slotCount = Be32(vmdb + 4);
    m.slotBytes = Be32(vmdb + 8);
    m.firstSlotOffset = Be32(vmdb + 12);
    const size_t room = m.config.size() - size_t(m.databaseStart) * sectorSize;
    if (m.slotBytes < 32 || m.slotBytes > 4096 || sectorSize % m.slotBytes != 0 || m.firstSlotOffset < 0x100 ||
        m.firstSlotOffset % m.slotBytes != 0 || m.firstSlotOffset + uint64_t(m.slotCount) * m.slotBytes > room)
        return fail("the VMDB's entries do not fit the metadata area");

    // The records: slots with the VBLK magic, up to the first without it.
    std::map<uint32_t, size_t> byRecordId;  // records spread over several slots
    std::map<size_t, std::vector<uint8_t>> spread;
    for (uint32_t s = 0; s < m.slotCount; ++s) {
        const uint8_t* slot = m.Slot(s);
        if (std::memcmp(slot, "VBLK", 4) != 0) break;
        const uint32_t recordId = Be32(slot + 8);
        const uint16_t entry = Be16(slot + 12), total = Be16(slot + 14);
        const uint8_t* data = slot + 16;
        const size_t dataBytes = m.slotBytes - 16;
        if (total > 1) {
            if (entry >= total) return fail("a VBLK names an entry past its record");
            auto found = byRecordId.find(recordId);
            if (found == byRecordId.end()) {
                found = byRecordId.emplace(recordId, m.records.size()).first;
                m.records.emplace_back();
                spread[found->second].assign(total * dataBytes, 0);
            }
            VblkRecord& r = m.records[found->second];
            r.entries.push_back(s);
            std::memcpy(spread[found->second].data() + entry * dataBytes, data, dataBytes);
            continue;
        }
        if ((data[3] & 0x0F) == 0) continue;  // a blank slot
        VblkRecord r;
        r.entries.push_back(s);
        r.type = data[3] & 0x0F;
        r.revision = data[3] >> 4;
        const uint32_t size = std::min<uint32_t>(Be32(data + 4), uint32_t(dataBytes - 8));
        if (!ParseRecord(data + 8, size, &r)) return fail("a VBLK record cannot be read");
        m.records.push_back(std::move(r));
    }
    for (auto& [index, bytes] : spread) {
        VblkRecord& r = m.records[index];
        if (r.entries.size() != size_t(Be16(m.Slot(r.entries[0]) + 14)))
            return fail("a record lacks some of its VBLKs");
        r.type = bytes[3] & 0x0F;
        r.revision = bytes[3] >> 4;
        const uint32_t size = std::min<uint32_t>(Be32(bytes.data() + 4), uint32_t(bytes.size() - 8));
        if (r.type == 0) continue;
        if (!ParseRecord(bytes.data() + 8, size, &r)) return fail("a VBLK record cannot be read");
        r.childrenAt = r.commitAt = 0;  // only single-slot records are edited
    }
    m.records.erase(std::remove_if(m.records.begin(), m.records.end(), [](const VblkRecord& r) { return r.type == 0; }),
                    m.records.end());

    // The counts the VMDB states, and every reference, as the readers check them.
    uint32_t counts[5] = {};
    for (const VblkRecord& r : m.records)
        if (r.type >= 1 && r.type <= 4) ++counts[r.type];
    if (counts[1] != Be32(vmdb + 0x85) || counts[2] != Be32(vmdb + 0x89) || counts[3] != Be32(vmdb + 0x8D) ||
        counts[4] != Be32(vmdb + 0x91))
        return fail("the VMDB's counts do not match its records");
    for (const VblkRecord& r : m.records) {
        if (r.type == 3 && (!m.Find(2, r.parent) || !m.Find(4, r.diskId)))
            return fail("partition " + r.name + " names a record that is not there");
        if (r.type == 2 && !m.Find(1, r.parent)) return fail("component " + r.name + " names no volume");
    }
    *out = std::move(m);
    return true;
}

bool WriteDatabase(int fd, const LdmMetadata& disk, const std::vector<uint8_t>& database, const WriteGate& gate,
                   std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    const uint32_t ss = disk.sectorSize;
    const int64_t sectors = int64_t(database.size() / ss);
    if (database.size() % ss != 0 || sectors < 1) return fail("the database is not whole sectors");
    // The copy goes into free sectors after the TOCBLOCK and before the database.
    const int64_t copyStart = 3;
    if (copyStart + sectors > disk.databaseStart)
        return fail("the metadata area has no room for a copy of the database");
    for (int64_t s = copyStart; s < copyStart + sectors; ++s)
        for (uint32_t i = 0; i < ss; ++i)
            if (disk.config[size_t(s) * ss + i] != 0) return fail("the metadata area's free sectors are in use");

    const int64_t area = disk.configStart * ss;
    std::vector<uint8_t> toc(disk.Toc(), disk.Toc() + ss);
    std::vector<uint8_t> moved = toc;
    for (int i = 0; i < 2; ++i)
        if (Text(toc.data() + 0x24 + i * 0x22, 8) == "config") PutBe64(moved.data() + 0x24 + i * 0x22 + 10, copyStart);
    PutBe32(moved.data() + 8, HeaderChecksum(moved.data(), ss));
    const std::vector<uint8_t> zeros(database.size(), 0);

    struct Step {
        int64_t offset;
        const void* bytes;
        size_t size;
    };
    const Step steps[] = {
        {area + copyStart * ss, database.data(), database.size()},
        {area + 2 * ss, moved.data(), ss},
        {area + disk.databaseStart * ss, database.data(), database.size()},
        {area + 2 * ss, toc.data(), ss},
        {area + copyStart * ss, zeros.data(), zeros.size()},
    };
    for (const Step& step : steps) {
        if (gate && !gate()) return fail("stopped");
        if (!WriteAt(fd, step.offset, step.bytes, step.size) || ::fdatasync(fd) != 0)
            return fail("the metadata area cannot be written");
    }
    return true;
}

}  // namespace ldm
