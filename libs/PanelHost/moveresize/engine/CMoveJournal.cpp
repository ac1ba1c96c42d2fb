// Layout (little-endian):
//   fixed part: "DWMOVEJ1", u32 disk number, u32 sector size, u64 disk bytes, u64 device, u64 inode,
//     u32 length + image path, the request (u32 file system, u64 old start, old count, new start,
//     new count, hidden sectors), the move (u64 from, to, length, segment, u32 saves segments),
//     u32 table runs then each (u64 lba, u32 length, bytes), u32 found runs then each (the
//     same), u32 CRC-32 of all before it;
//   at the next multiple of 4096 (S): two slots of 512 bytes, S and S + 512: "DWMSLOT1", u64
//     sequence, u32 phase, u32 sample (in the move phase: the CRC-32 of the first 4096 bytes the
//     last moved segment left at its new place, 0 for none), u64 next segment, u32 CRC-32 of the
//     32 bytes before it;
//   at S + 4096: the saved segment: "DWMSEG01", u64 index, u64 length, u32 CRC-32 of the data,
//     u32 CRC-32 of the 28 bytes before it, then the data.
// The device and inode in the fixed part say where the journal was made; they are not what the
// journal's disk is known by (a copied image has others).
#include "CMoveJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "FileBytes.h"
#include "LogWriter.h"
#include "RecordFile.h"
#include "TableRewrite.h"
#include "platform/AtomicFile.h"
#include "platform/DiskTable.h"

namespace panelhost::moveresize {

namespace {
constexpr char kMagic[8] = {'D', 'W', 'M', 'O', 'V', 'E', 'J', '1'};
constexpr char kSlotMagic[8] = {'D', 'W', 'M', 'S', 'L', 'O', 'T', '1'};
constexpr char kSegmentMagic[8] = {'D', 'W', 'M', 'S', 'E', 'G', '0', '1'};
constexpr uint64_t kSlotBytes = 512;
constexpr uint64_t kSegmentHeader = 32;
constexpr uint64_t kMaxFixedPart = 4ull << 20;  // far more than the largest table (a 4K GPT's runs)

uint32_t Crc(const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(::crc32(0, data, static_cast<uInt>(size)));
}

bool IdentityOf(int fd, uint64_t* device, uint64_t* inode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    *device = st.st_dev;
    *inode = st.st_ino;
    return true;
}

std::vector<uint8_t> FixedPart(const CMoveJournal::Plan& plan, int diskNumber, uint64_t device, uint64_t inode) {
    std::vector<uint8_t> out(kMagic, kMagic + 8);
    Put32(out, static_cast<uint32_t>(diskNumber));
    Put32(out, plan.sectorSize);
    Put64(out, plan.diskBytes);
    Put64(out, device);
    Put64(out, inode);
    Put32(out, static_cast<uint32_t>(plan.image.size()));
    out.insert(out.end(), plan.image.begin(), plan.image.end());
    const MoveResizeRequest& r = plan.request;
    Put32(out, static_cast<uint32_t>(r.fileSystem));
    for (int64_t v : {r.oldStart, r.oldCount, r.newStart, r.newCount, r.hiddenSectors}) Put64(out, uint64_t(v));
    Put64(out, plan.move.from);
    Put64(out, plan.move.to);
    Put64(out, plan.move.length);
    Put64(out, plan.move.segment);
    Put32(out, plan.move.savesSegments ? 1 : 0);
    for (const std::vector<TableRun>* runs : {&plan.table, &plan.found}) {
        Put32(out, static_cast<uint32_t>(runs->size()));
        for (const TableRun& run : *runs) {
            Put64(out, run.lba);
            Put32(out, static_cast<uint32_t>(run.bytes.size()));
            out.insert(out.end(), run.bytes.begin(), run.bytes.end());
        }
    }
    Put32(out, Crc(out.data(), out.size()));
    return out;
}

bool ParseFixedPart(const std::vector<uint8_t>& bytes, CMoveJournal::Plan* plan, uint64_t* device, uint64_t* inode,
                    size_t* size) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), kMagic, 8) != 0) return false;
    ByteReader in(bytes.data() + 8, bytes.size() - 8);
    uint32_t number = 0, pathLength = 0, fileSystem = 0, saves = 0;
    const uint8_t* at = nullptr;
    if (!in.U32(&number) || !in.U32(&plan->sectorSize) || !in.U64(&plan->diskBytes) || !in.U64(device) ||
        !in.U64(inode) || !in.U32(&pathLength) || !in.Bytes(pathLength, &at) || plan->sectorSize < 512)
        return false;
    plan->image.assign(reinterpret_cast<const char*>(at), pathLength);
    MoveResizeRequest& r = plan->request;
    r.diskNumber = static_cast<int>(number);
    uint64_t values[5];
    if (!in.U32(&fileSystem)) return false;
    for (uint64_t& v : values)
        if (!in.U64(&v)) return false;
    r.fileSystem = static_cast<int>(fileSystem);
    r.oldStart = int64_t(values[0]);
    r.oldCount = int64_t(values[1]);
    r.newStart = int64_t(values[2]);
    r.newCount = int64_t(values[3]);
    r.hiddenSectors = int64_t(values[4]);
    if (!in.U64(&plan->move.from) || !in.U64(&plan->move.to) || !in.U64(&plan->move.length) ||
        !in.U64(&plan->move.segment) || !in.U32(&saves))
        return false;
    plan->move.savesSegments = saves != 0;
    for (std::vector<TableRun>* runs : {&plan->table, &plan->found}) {
        uint32_t count = 0;
        if (!in.U32(&count)) return false;
        runs->clear();
        for (uint32_t i = 0; i < count; ++i) {
            TableRun run;
            uint32_t length = 0;
            if (!in.U64(&run.lba) || !in.U32(&length) || !in.Bytes(length, &at) || length % plan->sectorSize != 0)
                return false;
            run.bytes.assign(at, at + length);
            runs->push_back(std::move(run));
        }
    }
    const size_t body = 8 + in.Offset();
    uint32_t crc = 0;
    if (!in.U32(&crc) || crc != Crc(bytes.data(), body)) return false;
    *size = body + 4;
    return plan->sectorSize >= 512 && (plan->move.segment > 0 || plan->move.length == 0);
}
}  // namespace

CMoveJournal::~CMoveJournal() {
    if (m_fd >= 0) ::close(m_fd);
}

std::string CMoveJournal::PathFor(int diskNumber) {
    platform::DiskRecord disk;
    if (!platform::FindDisk(diskNumber, &disk)) return std::string();
    struct stat st {};
    if (::stat(disk.imagePath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return disk.imagePath + ".move-journal";
    return platform::DisksFolder() + "/disk" + std::to_string(diskNumber) + ".move-journal";
}

bool CMoveJournal::Create(const std::string& path, int imageFd, const Plan& plan, Phase first) {
    uint64_t device = 0, inode = 0;
    if (!IdentityOf(imageFd, &device, &inode)) return false;
    std::vector<uint8_t> content = FixedPart(plan, plan.request.diskNumber, device, inode);
    m_slotsAt = (content.size() + 4095) / 4096 * 4096;
    content.resize(m_slotsAt + 2 * kSlotBytes, 0);
    m_plan = plan;
    m_phase = first;
    m_next = 0;
    m_sample = 0;
    m_sequence = 1;
    std::vector<uint8_t> slot(kSlotMagic, kSlotMagic + 8);
    Put64(slot, m_sequence);
    Put32(slot, m_phase);
    Put32(slot, 0);
    Put64(slot, m_next);
    Put32(slot, Crc(slot.data(), slot.size()));
    std::memcpy(content.data() + m_slotsAt, slot.data(), slot.size());
    if (platform::ReplaceFileAtomically(path, std::string(content.begin(), content.end())) != 0) {
        CLogWriter::Log("Move: the journal %s cannot be written", path.c_str());
        return false;
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    m_path = path;
    return m_fd >= 0;
}

bool CMoveJournal::Load(const std::string& path, int imageFd, unsigned sectorSize, Refusal* why) {
    Refusal refusal = Refusal::kNone;
    if (!why) why = &refusal;
    *why = Refusal::kFile;
    uint64_t size = 0;
    dw::RecordCheck check = dw::RecordCheck::Missing;
    const int fd = dw::OpenRecordFile(path, kMaxBytes, &size, &check);
    if (fd < 0) {
        CLogWriter::Log("Move: the journal %s is not used: %s", path.c_str(), dw::RecordCheckText(check));
        return false;
    }
    // The fixed part and the slots; the saved segment is read when it is needed.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(size, kMaxFixedPart + 4096 + 2 * kSlotBytes)));
    const bool read = bytes.empty() || ReadAt(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
    uint64_t device = 0, inode = 0;
    size_t fixed = 0;
    Plan plan;
    *why = Refusal::kDamaged;
    if (!read || !ParseFixedPart(bytes, &plan, &device, &inode, &fixed)) {
        CLogWriter::Log("Move: the journal %s is damaged and is not used", path.c_str());
        return false;
    }
    m_slotsAt = (fixed + 4095) / 4096 * 4096;
    bool found = false;
    for (uint64_t slot = 0; slot < 2; ++slot) {
        const uint64_t at = m_slotsAt + slot * kSlotBytes;
        if (bytes.size() < at + 36 || std::memcmp(bytes.data() + at, kSlotMagic, 8) != 0 ||
            Get32(bytes.data() + at + 32) != Crc(bytes.data() + at, 32))
            continue;
        const uint64_t sequence = Get64(bytes.data() + at + 8);
        if (found && sequence <= m_sequence) continue;
        found = true;
        m_sequence = sequence;
        m_phase = static_cast<Phase>(Get32(bytes.data() + at + 16));
        m_sample = Get32(bytes.data() + at + 20);
        m_next = Get64(bytes.data() + at + 24);
    }
    if (!found || m_phase < kShrink || m_phase > kDone) {
        CLogWriter::Log("Move: the journal %s has no readable position", path.c_str());
        return false;
    }
    const DataMove& move = plan.move;
    if (move.length > plan.diskBytes || move.from > plan.diskBytes - move.length ||
        move.to > plan.diskBytes - move.length || (move.savesSegments && move.segment > kMaxBytes) ||
        m_next > (move.length ? (move.length + move.segment - 1) / move.segment : 0)) {
        CLogWriter::Log("Move: the journal %s names a move outside its disk", path.c_str());
        return false;
    }
    // Whose journal it is, by what the disk holds.
    *why = Refusal::kOtherDisk;
    const char* mismatch = nullptr;
    if (platform::DiskImageSize(imageFd) != int64_t(plan.diskBytes) || sectorSize != plan.sectorSize) {
        mismatch = "the disk's size or sector size";
    } else {
        // The table sectors as the run leaves them (all of them, or, while they are written, any),
        // or the table as the run found it, from which the same sectors follow byte for byte.
        size_t same = 0;
        std::vector<uint8_t> now;
        for (const TableRun& run : plan.table) {
            now.resize(run.bytes.size());
            if (ReadAt(imageFd, now.data(), now.size(), run.lba * plan.sectorSize) && now == run.bytes) ++same;
        }
        bool asFound = same == plan.table.size() || (m_phase == kTable && same > 0);
        if (!asFound && m_phase <= kTable) {
            // Sectors the moved data have overwritten read as the run found them.
            std::vector<TableRun> planned, overwritten;
            for (const TableRun& run : plan.found)
                if (move.length && run.lba * plan.sectorSize < move.to + move.length &&
                    run.lba * plan.sectorSize + run.bytes.size() > move.to)
                    overwritten.push_back(run);
            asFound = PlanTableRewrite(imageFd, plan.sectorSize, plan.request, &planned, nullptr, &overwritten) ==
                          TableState::kAsPlanned &&
                      planned.size() == plan.table.size();
            for (size_t i = 0; asFound && i < planned.size(); ++i)
                asFound = planned[i].lba == plan.table[i].lba && planned[i].bytes == plan.table[i].bytes;
        }
        if (!asFound)
            mismatch = "the partition table";
        else if (m_phase == kMove && m_next > 0 && m_sample != 0 && MovedSample(imageFd, move, m_next - 1) != m_sample)
            mismatch = "the data already moved";
    }
    if (mismatch) {
        CLogWriter::Log("Move: the journal %s belongs to another disk (%s differs)", path.c_str(), mismatch);
        return false;
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    m_path = path;
    m_plan = plan;
    *why = m_fd >= 0 ? Refusal::kNone : Refusal::kFile;
    return m_fd >= 0;
}

std::pair<uint64_t, uint64_t> DataMove::Segment(uint64_t index) const {
    const uint64_t c = segment;
    if (to < from) return {std::min(length, index * c), std::min(length, (index + 1) * c)};
    const uint64_t end = length - std::min(length, index * c);
    return {end > c ? end - c : 0, end};
}

uint32_t CMoveJournal::MovedSample(int imageFd, const DataMove& move, uint64_t index) {
    const auto [a, b] = move.Segment(index);
    const uint64_t length = std::min(kSampleBytes, b - a);
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (length == 0 || !ReadAt(imageFd, bytes.data(), length, move.to + a)) return 0;
    return Crc(bytes.data(), bytes.size());
}

bool CMoveJournal::WriteSlot() {
    std::vector<uint8_t> slot(kSlotMagic, kSlotMagic + 8);
    Put64(slot, m_sequence);
    Put32(slot, m_phase);
    Put32(slot, m_sample);
    Put64(slot, m_next);
    Put32(slot, Crc(slot.data(), slot.size()));
    // Sequence numbers alternate between the slots: the other one still holds the last position.
    const uint64_t at = m_slotsAt + (m_sequence % 2 ? 0 : kSlotBytes);
    return m_fd >= 0 && WriteAt(m_fd, slot.data(), slot.size(), at) && ::fdatasync(m_fd) == 0;
}

bool CMoveJournal::SetPosition(Phase phase, uint64_t nextSegment, uint32_t sample) {
    m_phase = phase;
    m_next = nextSegment;
    m_sample = sample;
    ++m_sequence;
    return WriteSlot();
}

bool CMoveJournal::SaveSegment(uint64_t index, const uint8_t* data, uint64_t length) {
    std::vector<uint8_t> header(kSegmentMagic, kSegmentMagic + 8);
    Put64(header, index);
    Put64(header, length);
    Put32(header, Crc(data, length));
    Put32(header, Crc(header.data(), header.size()));
    const uint64_t at = m_slotsAt + 4096;
    return m_fd >= 0 && WriteAt(m_fd, header.data(), header.size(), at) &&
           WriteAt(m_fd, data, length, at + kSegmentHeader) && ::fdatasync(m_fd) == 0;
}

bool CMoveJournal::SavedSegment(uint64_t index, std::vector<uint8_t>* data) const {
    uint8_t header[kSegmentHeader];
    const uint64_t at = m_slotsAt + 4096;
    if (m_fd < 0 || !ReadAt(m_fd, header, sizeof header, at) || std::memcmp(header, kSegmentMagic, 8) != 0 ||
        Get32(header + 28) != Crc(header, 28) || Get64(header + 8) != index)
        return false;
    const uint64_t length = Get64(header + 16);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || uint64_t(st.st_size) < at + kSegmentHeader ||
        length > uint64_t(st.st_size) - at - kSegmentHeader)
        return false;  // a length the file cannot hold
    data->resize(length);
    return ReadAt(m_fd, data->data(), length, at + kSegmentHeader) && Get32(header + 24) == Crc(data->data(), length);
}

void CMoveJournal::Remove() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_path.empty() && ::unlink(m_path.c_str()) == 0) SyncFolderOf(m_path);
}

}  // namespace panelhost::moveresize
