// Writing, reading and removing the record of a group change (see LdmGroupChangeRecord.h).
#include "LdmGroupChangeRecord.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "RecordFile.h"
#include "platform/AtomicFile.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

namespace ldm {

namespace {

// Eight characters without a closing zero, so sizeof kMagic is exactly the 8 bytes Serialize
// writes and Parse compares.
constexpr char kMagic[8] = {'D', 'W', 'L', 'D', 'M', 'G', 'C', '1'};

// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// The length goes before the bytes, so an empty field still takes four bytes and Reader::Bytes can
// find where the next field starts.
void PutBytes(std::vector<uint8_t>& out, const void* bytes, size_t size) {
    Put32(out, uint32_t(size));
    const auto* p = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), p, p + size);
}

// Reads fields in order; every read past the end fails, so no length reaches past the file.
class Reader {
public:
    // Keeps a pointer into the caller's bytes, which must outlive the reader.
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool U32(uint32_t* v) {
        // m_at never passes m_size, so this subtraction cannot wrap, while m_at + 4 compared with
        // m_size could for a huge position.
        if (m_size - m_at < 4) return false;
        *v = 0;
        for (int i = 0; i < 4; ++i) *v |= uint32_t(m_data[m_at + i]) << (8 * i);
        m_at += 4;
        return true;
    }
    bool U64(uint64_t* v) {
        uint32_t low = 0, high = 0;
        // Put64's low four bytes come first. When just the high half is missing the position has
        // already moved, which does no harm because Parse gives up at the first failed read.
        if (!U32(&low) || !U32(&high)) return false;
        *v = uint64_t(high) << 32 | low;
        return true;
    }
    bool Fixed(void* out, size_t size) {
        if (m_size - m_at < size) return false;
        std::memcpy(out, m_data + m_at, size);
        m_at += size;
        return true;
    }
    bool Bytes(std::vector<uint8_t>* out) {
        uint32_t n = 0;
        // The length is held against what is left before anything is allocated, so a damaged
        // length such as 0xFFFFFFFF fails here instead of asking for 4 GiB.
        if (!U32(&n) || m_size - m_at < n) return false;
        out->assign(m_data + m_at, m_data + m_at + n);
        m_at += n;
        return true;
    }
    bool Text(std::string* out) {
        std::vector<uint8_t> bytes;
        if (!Bytes(&bytes) || bytes.size() > 256) return false;
        out->assign(bytes.begin(), bytes.end());
        return true;
    }
    // Counted from where the reader was started, which in Parse is the byte after the magic.
    size_t At() const { return m_at; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

void PutIdentity(std::vector<uint8_t>& out, const DiskIdentity& d) {
    Put64(out, d.device);
    Put64(out, d.inode);
    Put64(out, d.bytes);
    Put32(out, d.sectorSize);
    PutBytes(out, d.diskGuid.data(), d.diskGuid.size());
}

// The && chain reads the fields in PutIdentity's order and stops at the first failure. Parse later
// divides by the sector size, so a zero must not get past here.
bool GetIdentity(Reader& in, DiskIdentity* d) {
    return in.U64(&d->device) && in.U64(&d->inode) && in.U64(&d->bytes) && in.U32(&d->sectorSize) &&
           (d->sectorSize == 512 || d->sectorSize == 4096) && in.Text(&d->diskGuid);
}

// The order of these writes is the file format: a field added, dropped or moved here needs the
// same change in Parse, or records already on disk stop loading.
std::vector<uint8_t> Serialize(const GroupChange& c) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    Put32(out, c.kind);
    PutBytes(out, c.groupGuid.data(), c.groupGuid.size());
    Put32(out, uint32_t(c.members.size()));
    for (const MemberChange& m : c.members) {
        PutIdentity(out, m.disk);
        Put64(out, uint64_t(m.databaseStart));
        Put64(out, m.oldSequence);
        Put32(out, m.oldBytes);
        out.insert(out.end(), m.oldHash.begin(), m.oldHash.end());
        PutBytes(out, m.database.data(), m.database.size());
    }
    Put32(out, c.converts ? 1 : 0);
    if (c.converts) {
        const ConvertedDiskSteps& s = c.converted;
        PutIdentity(out, s.disk);
        Put64(out, s.oldSequence);
        Put32(out, s.oldBytes);
        out.insert(out.end(), s.oldHash.begin(), s.oldHash.end());
        Put32(out, uint32_t(s.patches.size()));
        // The comma makes both writes the body of the loop: 12 bytes for a patch, 8 of sector and
        // 4 of hidden sectors.
        for (const auto& p : s.patches) Put64(out, p.sector), Put32(out, p.hidden);
        Put32(out, uint32_t(s.table.size()));
        for (const auto& r : s.table) Put64(out, r.sector), PutBytes(out, r.bytes.data(), r.bytes.size());
        Put32(out, uint32_t(s.partitions.size()));
        for (const auto& p : s.partitions) Put64(out, p.first), Put64(out, p.second);
        Put32(out, uint32_t(s.clears.size()));
        for (const auto& c2 : s.clears) Put64(out, c2.first), Put64(out, c2.second);
    }
    // The CRC is computed before Put32 appends it, so it covers everything from the magic to the
    // last field but not itself.
    Put32(out, platform::GptCrc32(out.data(), out.size()));
    return out;
}

// Checks the frame (magic, CRC) first, then the fields, then the places they name. On false, c may
// be partly filled, so LoadGroupChange hands in a local object and passes it on after success.
bool Parse(const std::vector<uint8_t>& bytes, GroupChange* c) {
    // At least 12 bytes are needed, the magic and the CRC, so neither subtraction below can wrap.
    if (bytes.size() < sizeof kMagic + 4 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
    const size_t body = bytes.size() - 4;
    uint32_t crc = 0;
    for (int i = 0; i < 4; ++i) crc |= uint32_t(bytes[body + i]) << (8 * i);
    // A matching CRC just shows that the bytes are as they were written; the values are still
    // checked one by one below.
    if (crc != platform::GptCrc32(bytes.data(), body)) return false;
    Reader in(bytes.data() + sizeof kMagic, body - sizeof kMagic);
    uint32_t kind = 0, count = 0, converts = 0;
    // The kinds run without a gap from 1 to 5, so checking the two ends is enough for the cast
    // below to give a named kind.
    if (!in.U32(&kind) || kind < GroupChange::kConvertToBasic || kind > GroupChange::kConvertToDynamic ||
        !in.Text(&c->groupGuid) || !in.U32(&count))
        return false;
    c->kind = GroupChange::Kind(kind);
    // The count needs no limit of its own: nothing is reserved from it, and each pass must read
    // bytes, so a count too large fails at the end of the file.
    for (uint32_t i = 0; i < count; ++i) {
        MemberChange m;
        uint64_t start = 0;
        if (!GetIdentity(in, &m.disk) || !in.U64(&start) || !in.U64(&m.oldSequence) || !in.U32(&m.oldBytes) ||
            !in.Fixed(m.oldHash.data(), m.oldHash.size()) || !in.Bytes(&m.database))
            return false;
        // The new database must be whole sectors of its own disk: with 512-byte sectors 1024 bytes
        // pass and 1000 do not. The range of start also keeps the cast to a signed value positive.
        if (start < 3 || start > 65536 || m.database.empty() || m.database.size() % m.disk.sectorSize != 0)
            return false;
        m.databaseStart = int64_t(start);
        c->members.push_back(std::move(m));
    }
    if (!in.U32(&converts) || converts > 1) return false;
    c->converts = converts == 1;
    if (c->converts) {
        ConvertedDiskSteps& s = c->converted;
        // From here count is used again, in turn for the patches, the table runs and the two lists
        // of pairs.
        if (!GetIdentity(in, &s.disk) || !in.U64(&s.oldSequence) || !in.U32(&s.oldBytes) ||
            !in.Fixed(s.oldHash.data(), s.oldHash.size()) || !in.U32(&count))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            ConvertedDiskSteps::BootPatch p;
            if (!in.U64(&p.sector) || !in.U32(&p.hidden)) return false;
            s.patches.push_back(p);
        }
        if (!in.U32(&count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            ConvertedDiskSteps::Run r;
            if (!in.U64(&r.sector) || !in.Bytes(&r.bytes) || r.bytes.empty() || r.bytes.size() % s.disk.sectorSize)
                return false;
            s.table.push_back(std::move(r));
        }
        // Both lists have the same shape and are read in the order Serialize writes them,
        // partitions before clears.
        for (auto* list : {&s.partitions, &s.clears}) {
            if (!in.U32(&count)) return false;
            for (uint32_t i = 0; i < count; ++i) {
                std::pair<uint64_t, uint64_t> p;
                if (!in.U64(&p.first) || !in.U64(&p.second)) return false;
                list->push_back(p);
            }
        }
    }
    // Nothing after the last field but the CRC; every place lies inside its disk.
    if (in.At() != body - sizeof kMagic) return false;
    // Subtracts instead of adding offset and length, whose sum could wrap. On a disk of 1000
    // bytes, offset 900 with length 200 fails because 200 is more than the 100 left.
    const auto inside = [](const DiskIdentity& d, uint64_t offset, uint64_t length) {
        return offset <= d.bytes && length <= d.bytes - offset;
    };
    if (c->converts) {
        const ConvertedDiskSteps& s = c->converted;
        const uint64_t ss = s.disk.sectorSize;
        // The sector is compared with the disk's sector count before it is multiplied, so the
        // product cannot wrap. On a 1 MiB disk with 512-byte sectors, sector 2048 passes that
        // first test but leaves 0 bytes for its 512 and is refused; 2047 is the last one accepted.
        for (const auto& p : s.patches)
            if (p.sector > s.disk.bytes / ss || !inside(s.disk, p.sector * ss, ss)) return false;
        for (const auto& r : s.table)
            if (r.sector > s.disk.bytes / ss || !inside(s.disk, r.sector * ss, r.bytes.size())) return false;
        for (const auto& cl : s.clears)
            if (!inside(s.disk, cl.first, cl.second)) return false;
    }
    // Convert to Basic and to Dynamic change a disk of their own; the others only members.
    const bool converting = c->kind == GroupChange::kConvertToBasic || c->kind == GroupChange::kConvertToDynamic;
    // A conversion may list no members, but it must carry the converted disk's steps. The other
    // kinds must carry none and need at least one member, or there would be nothing to finish.
    return converting ? c->converts : !c->converts && !c->members.empty();
}

// Flushes the folder entry itself, without which a removed record could be back after a power cut.
// It is a best effort: a folder that cannot be opened is passed over silently.
void SyncFolderOf(const std::string& path) {
    const int fd = ::open(platform::FolderOfPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

DatabaseHash HashDatabase(const uint8_t* bytes, size_t size) {
    DatabaseHash hash{};
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, bytes, gssize(size));
    // Goes in as the room in the buffer and comes back as the digest's length, 32 for SHA-256.
    gsize length = hash.size();
    g_checksum_get_digest(sum, hash.data(), &length);
    g_checksum_free(sum);
    return hash;
}

// An image that is a regular file has its record next to it. A block device, or an image stat
// cannot reach, gets one in the disks folder, so disk 3 gives "disk3.group-change" there. The same
// disk must give the same path while a record exists, or NoChangeWaiting would miss it.
std::string GroupChangeRecordPathOf(int number) {
    platform::DiskRecord disk;
    if (!platform::FindDisk(number, &disk)) return std::string();
    struct stat st {};
    if (::stat(disk.imagePath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return disk.imagePath + ".group-change";
    return platform::DisksFolder() + "/disk" + std::to_string(number) + ".group-change";
}

bool IdentityOfDisk(int fd, uint32_t sectorSize, DiskIdentity* identity) {
    struct stat st {};
    // The size does not come from st_size, which is 0 for a block device.
    const int64_t bytes = platform::DiskImageSize(fd);
    if (::fstat(fd, &st) != 0 || bytes <= 0) return false;
    // For a block device st_dev and st_ino describe the node in its file system, not the disk, so
    // the device's own number is kept and the inode is set to 0.
    identity->device = S_ISBLK(st.st_mode) ? uint64_t(st.st_rdev) : uint64_t(st.st_dev);
    identity->inode = S_ISBLK(st.st_mode) ? 0 : uint64_t(st.st_ino);
    identity->bytes = uint64_t(bytes);
    identity->sectorSize = sectorSize;
    return true;
}

bool SaveGroupChange(const std::string& path, const GroupChange& change, std::string* why) {
    struct stat st {};
    // lstat does not follow links, so even a link that points nowhere counts as something lying
    // there and is not replaced.
    if (path.empty() || ::lstat(path.c_str(), &st) == 0) {
        if (why) *why = path.empty() ? "the disk is not in the disk table" : path + " of an earlier change is there";
        return false;
    }
    const std::vector<uint8_t> bytes = Serialize(change);
    // LoadGroupChange refuses a file above this cap, so a larger record is turned down here,
    // before a database write could come to depend on it.
    if (bytes.size() > kMaxGroupChangeBytes ||
        platform::ReplaceFileAtomically(path, std::string(bytes.begin(), bytes.end())) != 0) {
        if (why) *why = "the record " + path + " cannot be written";
        return false;
    }
    return true;
}

GroupChangeLoad LoadGroupChange(const std::string& path, GroupChange* change) {
    std::vector<uint8_t> bytes;
    switch (dw::ReadRecordFile(path, kMaxGroupChangeBytes, &bytes)) {
    case dw::RecordCheck::Regular:
        break;
    case dw::RecordCheck::Missing:
        return GroupChangeLoad::Missing;
    case dw::RecordCheck::Link:
        return GroupChangeLoad::Link;
    case dw::RecordCheck::NotRegularFile:
        return GroupChangeLoad::NotRegular;
    case dw::RecordCheck::TooLarge:
        return GroupChangeLoad::TooLarge;
    // Whatever other answer ReadRecordFile gives counts as unreadable, so a record in an
    // unforeseen state is not taken for a missing one.
    default:
        return GroupChangeLoad::Unreadable;
    }
    GroupChange c;
    // Parsed into a local object, so the caller's change stays as it was unless the answer is
    // Loaded.
    if (!Parse(bytes, &c)) return GroupChangeLoad::Damaged;
    *change = std::move(c);
    return GroupChangeLoad::Loaded;
}

bool RemoveGroupChange(const std::string& path) {
    // A record already gone counts as removed, so the call can be repeated. unlink takes away a
    // link itself, not the file it points to.
    if (::unlink(path.c_str()) != 0) return errno == ENOENT;
    SyncFolderOf(path);
    return true;
}

// The name alone decides: a damaged record or a link blocks the disk as well, since the contents
// are not read. A disk outside the table has no record path and so nothing waiting.
bool NoChangeWaiting(int number, std::string* why) {
    struct stat st {};
    const std::string waiting = GroupChangeRecordPathOf(number);
    if (waiting.empty() || ::lstat(waiting.c_str(), &st) != 0) return true;
    if (why)
        *why = "disk " + std::to_string(number) + " has an unfinished change of its group to answer first (" + waiting +
               ")";
    return false;
}

// Adds one entry to opened for each member it reaches, in order, because WriteMemberDatabases
// pairs opened[i] with members[i]; both lists should come in empty. It writes nothing to the
// disks. On false, the entries made so far stay in opened and change.
bool PrepareMemberChanges(const std::vector<platform::DiskRecord>& disks,
                          const std::vector<std::pair<int, LdmMetadata>>& members, const std::vector<uint8_t>& database,
                          std::vector<std::unique_ptr<Fd>>* opened, GroupChange* change, std::string* why) {
    for (const auto& [number, member] : members) {
        const platform::DiskRecord* record = RecordOf(disks, number);
        // A disk the table does not list gets -1 and so fails below like one that cannot be
        // opened.
        opened->push_back(std::make_unique<Fd>(record ? platform::OpenDiskImage(*record, true) : -1));
        const std::string disk = "disk " + std::to_string(number);
        if (opened->back()->fd < 0) {
            if (why) *why = disk + " cannot be opened for writing";
            return false;
        }
        MemberChange m;
        if (!IdentityOfDisk(opened->back()->fd, member.sectorSize, &m.disk)) {
            if (why) *why = disk + " cannot be read";
            return false;
        }
        // IdentityOfDisk leaves the GUID empty, so it is filled in from the metadata read earlier.
        m.disk.diskGuid = member.diskGuid;
        m.databaseStart = member.databaseStart;
        m.oldSequence = member.CommittedSequence();
        m.oldBytes = uint32_t(member.UsedBytes());
        // Covers just the used bytes, so a later comparison must hash the same oldBytes from the
        // database's start.
        m.oldHash = HashDatabase(member.Vmdb(), m.oldBytes);
        m.database = database;
        change->members.push_back(std::move(m));
        // Asked for every member, because an earlier record lies beside one disk of its group,
        // which need not be the first.
        if (!NoChangeWaiting(number, why)) return false;
    }
    return true;
}

// Both arguments are captured by reference, so a temporary gate would dangle. An empty gate lets
// every write through.
WriteGate CountingGate(const WriteGate& gate, int& written) {
    return [&gate, &written] {
        if (gate && !gate()) return false;
        // Counted before the write is made, so a write that fails half-way counts too and the
        // record is kept for it.
        ++written;
        return true;
    };
}

// Expects the record to be saved already. The first failure ends the loop: earlier members hold
// the new database, later ones the old. After success the record is still there, for the caller to
// remove once its own remaining steps are done.
bool WriteMemberDatabases(const std::vector<std::pair<int, LdmMetadata>>& members,
                          const std::vector<std::unique_ptr<Fd>>& opened, const std::vector<uint8_t>& database,
                          const WriteGate& gate, int& written, const std::string& recordPath, std::string* why) {
    const WriteGate counted = CountingGate(gate, written);
    std::string reason;
    for (size_t i = 0; i < members.size(); ++i) {
        if (!WriteDatabase(opened[i]->fd, members[i].second, database, counted, &reason)) {
            // With nothing written the disks are unchanged, and a record left behind would just
            // block them through NoChangeWaiting. The count starts from the caller's value, so
            // writes it counted earlier also keep the record.
            if (written == 0) RemoveGroupChange(recordPath);
            if (why) *why = "disk " + std::to_string(members[i].first) + ": " + reason;
            return false;
        }
    }
    return true;
}

}  // namespace ldm
