// IVolumeFiles of a FAT12/16/32 file system where it lies, through the program's own FAT code:
// the layout and the allocation table of FatTable.h (read in pages, changed in memory, written to
// every copy of the table on Flush) and the 8.3 short names, "~N" aliases and long-name entries
// of FatNames.h.
// Decided:
// - Nothing read is trusted: the boot sector must describe a volume inside the device; every
//   cluster number is checked against the volume; a chain must end where its file's size says
//   (a loop never ends, so it is caught as a chain too long) and a folder may not be longer than
//   FAT's 65536 entries. Such a chain answers Damaged, never a hang.
// - Names are matched without case against the long name (where its checksum matches its short
//   entry) and against the short name as Windows and Linux show it (code page 437, lower case
//   where the entry's NT case flags say so).
// - Times: FAT keeps local time without a zone; this backend reads the fields as UTC and writes
//   the current UTC time into them, so a time written here reads back unchanged.
// - File data and folder entries are written to the device as each change is made; the table
//   is changed in memory and written (every copy, with FAT32's FSInfo free count and next-free
//   hint) by Flush, which then flushes the device: on a staging device the whole change is one.
// - A change checks everything it needs (names, free clusters, folder slots) before it changes
//   anything: Full and the other refusals leave the device as it was. A replaced file's new data
//   go into free clusters first; its old chain is freed afterwards.
// - Opening reads only the boot sector; folders are read along the paths used; the table is
//   counted once (read whole, in pages) when the first change or Usage needs the free count.
// - Read-only and hidden files are not protected against changes here (as libntfs-3g does not);
//   the caller decides.
// One thread; the device outlives the object.
#include <QString>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FatNames.h"
#include "FatTable.h"
#include "VolumeBackends.h"
#include "writer/device/IRangeDevice.h"

namespace volfs {

namespace {

using copyfiles::CFatTable;
using copyfiles::FatLayout;
using copyfiles::ShortName;

constexpr size_t kMostSlots = 65536;  // entries of one folder, FAT's own limit
constexpr uint64_t kMostFile = 0xFFFFFFFFull;
constexpr size_t kPiece = 4 << 20;  // the most read or written at once

constexpr uint8_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kLabel = 0x08, kFolder = 0x10, kArchive = 0x20;
constexpr uint8_t kLongName = 0x0F;
constexpr uint8_t kDeleted = 0xE5;

uint32_t U16(const uint8_t* at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8; }
uint32_t U32(const uint8_t* at) { return U16(at) | U16(at + 2) << 16; }
void Put16(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* at, uint32_t v) {
    Put16(at, v);
    Put16(at + 2, v >> 16);
}

// Code page 437 above 0x7F, as Linux shows short names by default.
const char16_t kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

QString Oem(const uint8_t* bytes, size_t size) {
    QString out;
    for (size_t i = 0; i < size; ++i) out += QChar(bytes[i] < 0x80 ? char16_t(bytes[i]) : kCp437[bytes[i] - 0x80]);
    return out;
}

// Blanks at the end of an 8.3 part dropped.
size_t Trimmed(const uint8_t* part, size_t size) {
    while (size && part[size - 1] == ' ') --size;
    return size;
}

// A short entry's name as Windows NT and Linux show it: blanks dropped, the parts in lower case
// where its case flags say (caseFlags false: as stored, the form Windows 9x shows).
QString ShownShort(const uint8_t* entry, bool caseFlags) {
    uint8_t base[8];
    std::memcpy(base, entry, 8);
    if (base[0] == 0x05) base[0] = kDeleted;  // a first byte 0xE5 stored as 0x05
    QString name = Oem(base, Trimmed(base, 8));
    QString ext = Oem(entry + 8, Trimmed(entry + 8, 3));
    if (caseFlags && (entry[12] & 0x08)) name = name.toLower();
    if (caseFlags && (entry[12] & 0x10)) ext = ext.toLower();
    return ext.isEmpty() ? name : name + QLatin1Char('.') + ext;
}

bool IsDots(const uint8_t* entry) {
    return std::memcmp(entry, ".          ", 11) == 0 || std::memcmp(entry, "..         ", 11) == 0;
}

// Local time fields read as UTC (see the top of the file); 0 when they are not a time.
int64_t EntryTime(uint32_t date, uint32_t time) {
    struct tm t {};
    t.tm_year = int(80 + (date >> 9));
    t.tm_mon = int((date >> 5) & 15) - 1;
    t.tm_mday = int(date & 31);
    t.tm_hour = int(time >> 11);
    t.tm_min = int((time >> 5) & 63);
    t.tm_sec = int((time & 31) * 2);
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59) return 0;
    return int64_t(timegm(&t));
}

// The FAT date and time of a moment (UTC), kept within 1980..2107.
void Stamp(int64_t seconds, uint16_t* date, uint16_t* time) {
    const time_t moment = time_t(seconds);
    struct tm t {};
    if (!gmtime_r(&moment, &t) || t.tm_year < 80) {
        *date = (1 << 5) | 1;
        *time = 0;
    } else if (t.tm_year > 207) {
        *date = (127 << 9) | (12 << 5) | 31;
        *time = (23 << 11) | (59 << 5) | 29;
    } else {
        *date = uint16_t((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
        *time = uint16_t(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
    }
}

// Sets a short entry's modification time and access date to now; created: its creation time too.
void Touch(uint8_t* e, bool created) {
    uint16_t date = 0, time = 0;
    Stamp(int64_t(::time(nullptr)), &date, &time);
    if (created) {
        e[13] = 0;
        Put16(e + 14, time);
        Put16(e + 16, date);
    }
    Put16(e + 18, date);
    Put16(e + 22, time);
    Put16(e + 24, date);
}

std::string Quoted(const FsPath& path) {
    std::string out = "\"";
    for (size_t i = 0; i < path.size(); ++i) out += (i ? "/" : "") + path[i];
    return out + "\"";
}

// A folder's entries as read: a chain of clusters, or the FAT12/16 root area.
struct Dir {
    uint32_t first = 0;  // its first cluster; 0: the FAT12/16 root area
    bool root = false;
    std::vector<uint32_t> chain;  // empty: the root area
    std::vector<uint8_t> bytes;   // its entries (slots past the end mark cleared)
    std::vector<uint8_t> was;     // as read
    std::set<ShortName> shorts;   // short names in use (after Parse)
};

// One entry of a folder (not ".", "..", a volume label or a deleted one).
struct Item {
    size_t first = 0, at = 0;  // offsets in Dir::bytes of its first long-name entry and its short entry
    QString name;              // the long name, else the short name as shown
    QString shortName;         // the short name as shown
    uint8_t attributes = 0;
    uint32_t cluster = 0, size = 0;
    int64_t modified = 0;
    bool Folder() const { return attributes & kFolder; }
};

class CFatVolumeFiles final : public IVolumeFiles {
public:
    CFatVolumeFiles(inplace::IRangeDevice& device, const FatLayout& layout, bool writable)
        : m_device(device), m_layout(layout), m_writable(writable), m_table(device, layout) {}

    std::string FileSystem() const override { return "FAT" + std::to_string(m_layout.bits); }
    std::string Label() override;
    FsStatus Usage(uint64_t* total, uint64_t* used) override;
    FsStatus Stat(const FsPath& path, FsEntry* entry) override;
    FsStatus List(const FsPath& folder, std::vector<FsEntry>* entries) override;
    FsStatus Read(const FsPath& path, uint64_t limit, std::vector<uint8_t>* bytes) override;
    FsStatus Write(const FsPath& path, const std::vector<uint8_t>& bytes, bool createOnly) override;
    FsStatus MakeFolder(const FsPath& path) override;
    FsStatus Remove(const FsPath& path) override;
    FsStatus Rename(const FsPath& from, const FsPath& to, bool replace) override;
    FsStatus SetFlags(const FsPath& path, bool readOnly, bool hidden, bool system) override;
    bool Flush() override;
    std::string Why() const override { return m_why; }

private:
    FsStatus Fail(FsStatus status, const std::string& why) {
        m_why = why;
        return status;
    }
    FsStatus Names(const FsPath& path);
    FsStatus Changeable(const FsPath& path);
    FsStatus Chain(uint32_t first, uint64_t most, std::vector<uint32_t>* chain);
    FsStatus FileChain(const Item& item, std::vector<uint32_t>* chain);
    FsStatus LoadDir(uint32_t first, bool root, Dir* dir);
    FsStatus LoadRoot(Dir* dir) { return LoadDir(m_layout.bits == 32 ? m_layout.rootCluster : 0, true, dir); }
    void Parse(Dir* dir, std::vector<Item>* items);
    FsStatus SaveDir(const Dir& dir);
    FsStatus OpenFolder(const FsPath& path, size_t depth, Dir* dir, std::vector<uint32_t>* way);
    FsStatus Parent(const FsPath& path, Dir* dir, std::vector<Item>* items, std::vector<uint32_t>* way = nullptr);
    static int Find(const std::vector<Item>& items, const QString& name);
    FsStatus NewEntries(const Dir& dir, const QString& name, const uint8_t* model, std::vector<uint8_t>* entries);
    FsStatus PlanSlots(const Dir& dir, size_t slots, size_t* at, uint32_t* grow);
    FsStatus Grow(Dir* dir, uint32_t grow);
    FsStatus Reserve(uint64_t clusters);
    FsStatus Take(uint32_t count, uint32_t after, std::vector<uint32_t>* clusters);
    FsStatus Release(const std::vector<uint32_t>& chain);
    FsStatus WriteData(const std::vector<uint32_t>& clusters, const std::vector<uint8_t>& bytes);
    static void MarkDeleted(Dir* dir, const Item& item) {
        for (size_t at = item.first; at <= item.at; at += 32) dir->bytes[at] = kDeleted;
    }
    uint64_t MostFolderClusters() const {
        return std::min<uint64_t>(m_layout.clusters,
                                  (kMostSlots * 32 + m_layout.clusterBytes - 1) / m_layout.clusterBytes);
    }
    FsEntry Entry(const Item& item) const;

    inplace::IRangeDevice& m_device;
    const FatLayout m_layout;
    const bool m_writable;
    CFatTable m_table;
    bool m_counted = false;         // the table's free count is known
    uint32_t m_freed = 0;           // clusters freed since (CFatTable counts only what it takes)
    uint32_t m_unwrittenFreed = 0;  // clusters freed since the last Flush (for FSInfo when not counted)
    bool m_tableChanged = false;    // Flush has the table and FSInfo to write
    std::string m_why;
};

FsEntry CFatVolumeFiles::Entry(const Item& item) const {
    FsEntry entry;
    entry.name = item.name.toStdString();
    entry.folder = item.Folder();
    entry.size = entry.folder ? 0 : item.size;
    entry.modified = item.modified;
    entry.readOnly = item.attributes & kReadOnly;
    entry.hidden = item.attributes & kHidden;
    entry.system = item.attributes & kSystem;
    return entry;
}

FsStatus CFatVolumeFiles::Names(const FsPath& path) {
    for (const std::string& name : path)
        if (!ValidName(name)) return Fail(FsStatus::BadName, "the name \"" + name + "\" cannot be used");
    return FsStatus::Ok;
}

FsStatus CFatVolumeFiles::Changeable(const FsPath& path) {
    if (!m_writable) return Fail(FsStatus::Refused, "the FAT volume was opened for reading only");
    if (path.empty()) return Fail(FsStatus::Refused, "the FAT volume's root folder cannot be changed");
    return Names(path);
}

// The chain from first: at most `most` clusters, ended by the end mark. Damaged otherwise: a
// cluster outside the volume, a free or bad one on the way, or a chain too long (a loop never
// ends, so it is one too).
FsStatus CFatVolumeFiles::Chain(uint32_t first, uint64_t most, std::vector<uint32_t>* chain) {
    chain->clear();
    for (uint32_t cluster = first;;) {
        if (cluster < 2 || cluster >= m_layout.clusters + 2)
            return Fail(FsStatus::Damaged, "a FAT cluster chain leads outside the volume");
        if (chain->size() >= most)
            return Fail(FsStatus::Damaged, "a FAT cluster chain is longer than its file or folder (or loops)");
        chain->push_back(cluster);
        uint32_t next = 0;
        if (!m_table.Get(cluster, &next)) return Fail(FsStatus::IoError, "the FAT cannot be read");
        if (next == CFatTable::kEnd) return FsStatus::Ok;
        cluster = next;
    }
}

FsStatus CFatVolumeFiles::FileChain(const Item& item, std::vector<uint32_t>* chain) {
    chain->clear();
    const uint64_t need = (uint64_t(item.size) + m_layout.clusterBytes - 1) / m_layout.clusterBytes;
    if (item.cluster == 0) {
        if (need) return Fail(FsStatus::Damaged, "the FAT file \"" + item.name.toStdString() + "\" has no clusters");
        return FsStatus::Ok;
    }
    // An empty file that still names clusters: its chain, so that it is freed with it.
    const uint64_t most = need ? need : std::min<uint64_t>(m_layout.clusters, kMostFile / m_layout.clusterBytes + 1);
    FsStatus status = Chain(item.cluster, most, chain);
    if (status == FsStatus::Ok && chain->size() < need)
        status = Fail(FsStatus::Damaged, "a FAT cluster chain is shorter than its file");
    if (status == FsStatus::Damaged) m_why = "the clusters of \"" + item.name.toStdString() + "\": " + m_why;
    return status;
}

FsStatus CFatVolumeFiles::LoadDir(uint32_t first, bool root, Dir* dir) {
    *dir = Dir();
    dir->first = first;
    dir->root = root;
    if (first == 0) {
        if (!root || m_layout.bits == 32) return Fail(FsStatus::Damaged, "a FAT folder has no clusters");
        dir->bytes.resize(size_t(m_layout.rootEntries) * 32);
        if (!m_device.ReadAt(m_layout.rootAt, dir->bytes.data(), dir->bytes.size()))
            return Fail(FsStatus::IoError, "the FAT root folder cannot be read");
    } else {
        const FsStatus status = Chain(first, MostFolderClusters(), &dir->chain);
        if (status != FsStatus::Ok) return status;
        dir->bytes.resize(dir->chain.size() * size_t(m_layout.clusterBytes));
        for (size_t i = 0; i < dir->chain.size();) {
            size_t run = 1;  // clusters that follow each other are read at once
            while (i + run < dir->chain.size() && dir->chain[i + run] == dir->chain[i] + run) ++run;
            if (!m_device.ReadAt(m_layout.ClusterAt(dir->chain[i]), dir->bytes.data() + i * m_layout.clusterBytes,
                                 run * m_layout.clusterBytes))
                return Fail(FsStatus::IoError, "a FAT folder cannot be read");
            i += run;
        }
    }
    dir->was = dir->bytes;
    // Past the end mark every slot is free: cleared, so that entries placed there end it right.
    for (size_t at = 0; at < dir->bytes.size(); at += 32)
        if (dir->bytes[at] == 0) {
            std::fill(dir->bytes.begin() + std::ptrdiff_t(at), dir->bytes.end(), 0);
            break;
        }
    return FsStatus::Ok;
}

void CFatVolumeFiles::Parse(Dir* dir, std::vector<Item>* items) {
    items->clear();
    dir->shorts.clear();
    static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::u16string longName;
    int longSeq = 0;
    uint8_t longSum = 0;
    size_t longFirst = 0;
    for (size_t at = 0; at + 32 <= dir->bytes.size(); at += 32) {
        const uint8_t* e = dir->bytes.data() + at;
        if (e[0] == 0) break;
        if (e[0] == kDeleted) {
            longName.clear();
            continue;
        }
        if ((e[11] & 0x3F) == kLongName) {  // a piece of a long name, its last piece first
            const int seq = e[0] & 0x1F;
            if (e[0] & 0x40) {
                longName.assign(size_t(seq) * 13, u'\0');
                longSeq = seq;
                longSum = e[13];
                longFirst = at;
            } else if (longName.empty() || seq != longSeq - 1 || e[13] != longSum) {
                longName.clear();
                continue;
            } else {
                longSeq = seq;
            }
            if (seq < 1) {
                longName.clear();
                continue;
            }
            for (int i = 0; i < 13; ++i) longName[size_t(seq - 1) * 13 + size_t(i)] = char16_t(U16(e + kOffsets[i]));
            continue;
        }
        ShortName shortName;
        std::memcpy(shortName.data(), e, 11);
        dir->shorts.insert(shortName);
        Item item;
        item.first = item.at = at;
        if (!longName.empty() && longSeq == 1 && longSum == copyfiles::ShortNameSum(e)) {
            const size_t end = longName.find(u'\0');
            item.name = QString::fromUtf16(longName.data(), int(end == std::u16string::npos ? longName.size() : end));
            item.first = longFirst;
        }
        longName.clear();
        if ((e[11] & kLabel) || IsDots(e)) continue;
        item.shortName = ShownShort(e, true);
        if (item.name.isEmpty()) item.name = item.shortName;
        item.attributes = e[11];
        item.cluster = U16(e + 26) | (m_layout.bits == 32 ? U16(e + 20) << 16 : 0);
        item.size = U32(e + 28);
        item.modified = EntryTime(U16(e + 24), U16(e + 22));
        items->push_back(item);
    }
}

FsStatus CFatVolumeFiles::SaveDir(const Dir& dir) {
    const size_t sector = m_layout.sectorBytes;
    for (size_t at = 0; at < dir.bytes.size(); at += sector) {
        const size_t size = std::min(sector, dir.bytes.size() - at);
        if (at + size <= dir.was.size() && std::memcmp(dir.bytes.data() + at, dir.was.data() + at, size) == 0) continue;
        const uint64_t where =
            dir.chain.empty() ? m_layout.rootAt + at
                              : m_layout.ClusterAt(dir.chain[at / m_layout.clusterBytes]) + at % m_layout.clusterBytes;
        if (!m_device.WriteAt(where, dir.bytes.data() + at, size))
            return Fail(FsStatus::IoError, "a FAT folder cannot be written");
    }
    return FsStatus::Ok;
}

// The folder at the first `depth` names of path; *way (when asked) gets the first cluster of
// every folder on the way, the root's and the folder's own included.
FsStatus CFatVolumeFiles::OpenFolder(const FsPath& path, size_t depth, Dir* dir, std::vector<uint32_t>* way) {
    FsStatus status = LoadRoot(dir);
    if (status != FsStatus::Ok) return status;
    if (way) way->assign(1, dir->first);
    std::vector<Item> items;
    for (size_t i = 0; i < depth; ++i) {
        Parse(dir, &items);
        const int found = Find(items, QString::fromStdString(path[i]));
        if (found < 0 || !items[size_t(found)].Folder()) {
            const FsPath on(path.begin(), path.begin() + std::ptrdiff_t(i + 1));
            return Fail(FsStatus::PathNotFound, "the folder " + Quoted(on) + " is not there");
        }
        const uint32_t cluster = items[size_t(found)].cluster;
        if (cluster == 0) return Fail(FsStatus::Damaged, "the FAT folder \"" + path[i] + "\" has no clusters");
        status = LoadDir(cluster, false, dir);
        if (status != FsStatus::Ok) return status;
        if (way) way->push_back(cluster);
    }
    return FsStatus::Ok;
}

FsStatus CFatVolumeFiles::Parent(const FsPath& path, Dir* dir, std::vector<Item>* items, std::vector<uint32_t>* way) {
    const FsStatus status = OpenFolder(path, path.size() - 1, dir, way);
    if (status != FsStatus::Ok) return status;
    Parse(dir, items);
    return FsStatus::Ok;
}

int CFatVolumeFiles::Find(const std::vector<Item>& items, const QString& name) {
    for (size_t i = 0; i < items.size(); ++i)
        if (QString::compare(items[i].name, name, Qt::CaseInsensitive) == 0 ||
            QString::compare(items[i].shortName, name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// The entries of name for dir: its long-name entries where it needs them and its short entry,
// a copy of model (32 bytes: attributes, times, cluster, size) with a short name unique in dir.
FsStatus CFatVolumeFiles::NewEntries(const Dir& dir, const QString& name, const uint8_t* model,
                                     std::vector<uint8_t>* entries) {
    entries->clear();
    if (const QString problem = copyfiles::FatNameProblem(name); !problem.isEmpty())
        return Fail(FsStatus::BadName, problem.toStdString());
    copyfiles::FatName made;
    if (!copyfiles::MakeFatName(
            name, [&](const ShortName& s) { return dir.shorts.count(s) > 0; }, &made))
        return Fail(FsStatus::Full, "no short name is left for \"" + name.toStdString() + "\" in its FAT folder");
    if (made.needsLong) copyfiles::AppendLongEntries(name, copyfiles::ShortNameSum(made.shortName.data()), entries);
    uint8_t e[32];
    std::memcpy(e, model, 32);
    std::memcpy(e, made.shortName.data(), 11);
    e[12] = uint8_t((e[12] & ~0x18) | made.caseFlags);
    entries->insert(entries->end(), e, e + 32);
    return FsStatus::Ok;
}

// Where `slots` entries go in dir: the first run of free slots that holds them, else the free
// slots at its end and *grow clusters added after it (the FAT12/16 root area cannot grow: Full).
FsStatus CFatVolumeFiles::PlanSlots(const Dir& dir, size_t slots, size_t* at, uint32_t* grow) {
    *grow = 0;
    size_t run = 0;
    const size_t count = dir.bytes.size() / 32;
    for (size_t slot = 0; slot < count; ++slot) {
        const uint8_t first = dir.bytes[slot * 32];
        run = (first == 0 || first == kDeleted) ? run + 1 : 0;
        if (run == slots) {
            *at = (slot + 1 - slots) * 32;
            return FsStatus::Ok;
        }
    }
    *at = (count - run) * 32;
    const uint64_t end = *at + slots * 32;
    if (dir.chain.empty()) return Fail(FsStatus::Full, "the FAT root folder has no free entries left");
    if (end > kMostSlots * 32) return Fail(FsStatus::Full, "the FAT folder holds as many entries as FAT allows");
    *grow = uint32_t((end - dir.bytes.size() + m_layout.clusterBytes - 1) / m_layout.clusterBytes);
    return FsStatus::Ok;
}

FsStatus CFatVolumeFiles::Grow(Dir* dir, uint32_t grow) {
    if (!grow) return FsStatus::Ok;
    std::vector<uint32_t> added;
    const FsStatus status = Take(grow, dir->chain.back(), &added);
    if (status != FsStatus::Ok) return status;
    dir->chain.insert(dir->chain.end(), added.begin(), added.end());
    dir->bytes.resize(dir->chain.size() * size_t(m_layout.clusterBytes), 0);  // written whole by SaveDir
    return FsStatus::Ok;
}

// Makes sure `clusters` free clusters can be taken; Full when there are not.
FsStatus CFatVolumeFiles::Reserve(uint64_t clusters) {
    if (clusters == 0) return FsStatus::Ok;
    uint32_t free = 0;
    if (!m_counted) {
        if (!m_table.CountFree(&free)) return Fail(FsStatus::IoError, "the FAT cannot be read");
        m_counted = true;
        m_freed = 0;
    }
    if (clusters > m_table.FreeClusters() && m_freed) {  // what was freed counted as well
        if (!m_table.CountFree(&free)) return Fail(FsStatus::IoError, "the FAT cannot be read");
        m_freed = 0;
    }
    if (clusters > m_table.FreeClusters())
        return Fail(FsStatus::Full, "the FAT volume has " + std::to_string(m_table.FreeClusters()) +
                                        " free clusters; " + std::to_string(clusters) + " are needed");
    return FsStatus::Ok;
}

FsStatus CFatVolumeFiles::Take(uint32_t count, uint32_t after, std::vector<uint32_t>* clusters) {
    clusters->clear();
    if (!count) return FsStatus::Ok;
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    m_tableChanged = true;
    if (!m_table.Take(count, after, &runs)) return Fail(FsStatus::IoError, "free FAT clusters cannot be taken");
    for (const auto& [first, length] : runs)
        for (uint32_t i = 0; i < length; ++i) clusters->push_back(first + i);
    return FsStatus::Ok;
}

FsStatus CFatVolumeFiles::Release(const std::vector<uint32_t>& chain) {
    if (chain.empty()) return FsStatus::Ok;
    m_tableChanged = true;
    for (uint32_t cluster : chain)
        if (!m_table.Set(cluster, 0)) return Fail(FsStatus::IoError, "the FAT cannot be changed");
    m_freed += uint32_t(chain.size());
    m_unwrittenFreed += uint32_t(chain.size());
    return FsStatus::Ok;
}

// bytes into clusters, the rest of the last one cleared.
FsStatus CFatVolumeFiles::WriteData(const std::vector<uint32_t>& clusters, const std::vector<uint8_t>& bytes) {
    const size_t clusterBytes = m_layout.clusterBytes;
    std::vector<uint8_t> tail;
    for (size_t i = 0; i < clusters.size();) {
        size_t run = 1;
        while (i + run < clusters.size() && clusters[i + run] == clusters[i] + run) ++run;
        const size_t from = i * clusterBytes, to = std::min(bytes.size(), (i + run) * clusterBytes);
        const uint64_t where = m_layout.ClusterAt(clusters[i]);
        for (size_t done = from; done < to;) {
            const size_t take = std::min(kPiece, to - done);
            if (!m_device.WriteAt(where + (done - from), bytes.data() + done, take))
                return Fail(FsStatus::IoError, "file data cannot be written to the FAT volume");
            done += take;
        }
        if (to < (i + run) * clusterBytes) {  // the last cluster's rest
            tail.assign((i + run) * clusterBytes - to, 0);
            if (!m_device.WriteAt(where + (to - from), tail.data(), tail.size()))
                return Fail(FsStatus::IoError, "file data cannot be written to the FAT volume");
        }
        i += run;
    }
    return FsStatus::Ok;
}

std::string CFatVolumeFiles::Label() {
    Dir root;
    if (LoadRoot(&root) == FsStatus::Ok)
        for (size_t at = 0; at + 32 <= root.bytes.size(); at += 32) {
            const uint8_t* e = root.bytes.data() + at;
            if (e[0] == 0) break;
            if (e[0] != kDeleted && (e[11] & 0x3F) != kLongName && (e[11] & kLabel))
                return Oem(e, Trimmed(e, 11)).toStdString();
        }
    // Else the boot sector's copy, where it has one.
    uint8_t boot[512];
    const size_t extended = m_layout.bits == 32 ? 0x42 : 0x26;
    if (!m_device.ReadAt(0, boot, sizeof boot) || boot[extended] != 0x29) return std::string();
    const uint8_t* label = boot + extended + 5;
    if (std::memcmp(label, "NO NAME    ", 11) == 0) return std::string();
    return Oem(label, Trimmed(label, 11)).toStdString();
}

FsStatus CFatVolumeFiles::Usage(uint64_t* total, uint64_t* used) {
    m_why.clear();
    if (!m_counted) {
        uint32_t free = 0;
        if (!m_table.CountFree(&free)) return Fail(FsStatus::IoError, "the FAT cannot be read");
        m_counted = true;
        m_freed = 0;
    }
    const uint64_t free = uint64_t(m_table.FreeClusters()) + m_freed;
    *total = uint64_t(m_layout.clusters) * m_layout.clusterBytes;
    *used = (uint64_t(m_layout.clusters) - std::min<uint64_t>(free, m_layout.clusters)) * m_layout.clusterBytes;
    return FsStatus::Ok;
}

FsStatus CFatVolumeFiles::Stat(const FsPath& path, FsEntry* entry) {
    m_why.clear();
    *entry = FsEntry();
    if (path.empty()) {
        entry->folder = true;
        return FsStatus::Ok;
    }
    FsStatus status = Names(path);
    Dir dir;
    std::vector<Item> items;
    if (status == FsStatus::Ok) status = Parent(path, &dir, &items);
    if (status != FsStatus::Ok) return status;
    const int found = Find(items, QString::fromStdString(path.back()));
    if (found < 0) return Fail(FsStatus::NotFound, Quoted(path) + " is not there");
    *entry = Entry(items[size_t(found)]);
    return FsStatus::Ok;
}

FsStatus CFatVolumeFiles::List(const FsPath& folder, std::vector<FsEntry>* entries) {
    m_why.clear();
    entries->clear();
    Dir dir;
    std::vector<Item> items;
    FsStatus status = Names(folder);
    if (status == FsStatus::Ok) status = OpenFolder(folder, folder.size(), &dir, nullptr);
    if (status == FsStatus::PathNotFound && !folder.empty()) {
        // The last name: not there, or a file.
        Dir parent;
        if (Parent(folder, &parent, &items) == FsStatus::Ok) {
            const int found = Find(items, QString::fromStdString(folder.back()));
            status = found < 0 ? Fail(FsStatus::NotFound, Quoted(folder) + " is not there")
                               : Fail(FsStatus::NotFolder, Quoted(folder) + " is a file");
        }
    }
    if (status != FsStatus::Ok) return status;
    Parse(&dir, &items);
    for (const Item& item : items) entries->push_back(Entry(item));
    return FsStatus::Ok;
}

FsStatus CFatVolumeFiles::Read(const FsPath& path, uint64_t limit, std::vector<uint8_t>* bytes) {
    m_why.clear();
    bytes->clear();
    if (path.empty()) return Fail(FsStatus::IsFolder, "the root is a folder");
    FsStatus status = Names(path);
    Dir dir;
    std::vector<Item> items;
    if (status == FsStatus::Ok) status = Parent(path, &dir, &items);
    if (status != FsStatus::Ok) return status;
    const int found = Find(items, QString::fromStdString(path.back()));
    if (found < 0) return Fail(FsStatus::NotFound, Quoted(path) + " is not there");
    const Item& item = items[size_t(found)];
    if (item.Folder()) return Fail(FsStatus::IsFolder, Quoted(path) + " is a folder");
    if (item.size > limit) return Fail(FsStatus::TooLarge, Quoted(path) + " is larger than asked for");
    std::vector<uint32_t> chain;
    status = FileChain(item, &chain);
    if (status != FsStatus::Ok) return status;
    bytes->resize(item.size);
    const size_t clusterBytes = m_layout.clusterBytes;
    for (size_t i = 0; i * clusterBytes < bytes->size();) {
        size_t run = 1;
        while (i + run < chain.size() && chain[i + run] == chain[i] + run) ++run;
        const size_t from = i * clusterBytes, to = std::min(bytes->size(), (i + run) * clusterBytes);
        for (size_t done = from; done < to;) {
            const size_t take = std::min(kPiece, to - done);
            if (!m_device.ReadAt(m_layout.ClusterAt(chain[i]) + (done - from), bytes->data() + done, take)) {
                bytes->clear();
                return Fail(FsStatus::IoError, Quoted(path) + " cannot be read");
            }
            done += take;
        }
        i += run;
    }
    return FsStatus::Ok;
}

FsStatus CFatVolumeFiles::Write(const FsPath& path, const std::vector<uint8_t>& bytes, bool createOnly) {
    m_why.clear();
    FsStatus status = Changeable(path);
    if (status != FsStatus::Ok) return status;
    if (bytes.size() > kMostFile)
        return Fail(FsStatus::TooLarge, Quoted(path) + " is 4 GiB or larger, more than FAT holds");
    Dir dir;
    std::vector<Item> items;
    status = Parent(path, &dir, &items);
    if (status != FsStatus::Ok) return status;
    const QString name = QString::fromStdString(path.back());
    const int found = Find(items, name);
    const uint32_t count = uint32_t((bytes.size() + m_layout.clusterBytes - 1) / m_layout.clusterBytes);
    std::vector<uint32_t> old;
    std::vector<uint8_t> entries;
    size_t at = 0;
    uint32_t grow = 0;
    if (found >= 0) {
        const Item& item = items[size_t(found)];
        if (item.Folder()) return Fail(FsStatus::IsFolder, Quoted(path) + " is a folder");
        if (createOnly) return Fail(FsStatus::Exists, Quoted(path) + " is there already");
        status = FileChain(item, &old);
    } else {
        uint8_t model[32] = {};
        model[11] = kArchive;
        Touch(model, true);
        status = NewEntries(dir, name, model, &entries);
        if (status == FsStatus::Ok) status = PlanSlots(dir, entries.size() / 32, &at, &grow);
    }
    if (status == FsStatus::Ok) status = Reserve(uint64_t(count) + grow);
    if (status != FsStatus::Ok) return status;
    // Checked: from here on the change is made. The data first, in clusters that were free.
    std::vector<uint32_t> data;
    status = Take(count, 0, &data);
    if (status == FsStatus::Ok) status = WriteData(data, bytes);
    if (status != FsStatus::Ok) return status;
    const uint32_t first = data.empty() ? 0 : data.front();
    uint8_t* e = nullptr;
    if (found >= 0) {
        e = dir.bytes.data() + items[size_t(found)].at;
        e[11] |= kArchive;
        Touch(e, false);
        status = Release(old);
    } else {
        status = Grow(&dir, grow);
        std::copy(entries.begin(), entries.end(), dir.bytes.begin() + std::ptrdiff_t(at));
        e = dir.bytes.data() + at + entries.size() - 32;
    }
    if (status != FsStatus::Ok) return status;
    if (m_layout.bits == 32) Put16(e + 20, first >> 16);
    Put16(e + 26, first & 0xFFFF);
    Put32(e + 28, uint32_t(bytes.size()));
    return SaveDir(dir);
}

FsStatus CFatVolumeFiles::MakeFolder(const FsPath& path) {
    m_why.clear();
    FsStatus status = Changeable(path);
    Dir dir;
    std::vector<Item> items;
    if (status == FsStatus::Ok) status = Parent(path, &dir, &items);
    if (status != FsStatus::Ok) return status;
    const QString name = QString::fromStdString(path.back());
    if (Find(items, name) >= 0) return Fail(FsStatus::Exists, Quoted(path) + " is there already");
    uint8_t model[32] = {};
    model[11] = kFolder;
    Touch(model, true);
    std::vector<uint8_t> entries;
    size_t at = 0;
    uint32_t grow = 0;
    status = NewEntries(dir, name, model, &entries);
    if (status == FsStatus::Ok) status = PlanSlots(dir, entries.size() / 32, &at, &grow);
    if (status == FsStatus::Ok) status = Reserve(1 + uint64_t(grow));
    if (status != FsStatus::Ok) return status;
    std::vector<uint32_t> taken;
    status = Take(1, 0, &taken);
    if (status != FsStatus::Ok) return status;
    const uint32_t cluster = taken.front();
    // Its cluster: "." (itself) and ".." (its parent; 0 for the root), the rest cleared.
    std::vector<uint8_t> made(m_layout.clusterBytes, 0);
    for (int dots = 1; dots <= 2; ++dots) {
        uint8_t* d = made.data() + (dots - 1) * 32;
        std::memcpy(d, model, 32);
        std::memset(d, ' ', 11);
        std::memset(d, '.', size_t(dots));
        const uint32_t target = dots == 1 ? cluster : dir.root ? 0 : dir.first;
        if (m_layout.bits == 32) Put16(d + 20, target >> 16);
        Put16(d + 26, target & 0xFFFF);
    }
    if (!m_device.WriteAt(m_layout.ClusterAt(cluster), made.data(), made.size()))
        return Fail(FsStatus::IoError, "a new FAT folder cannot be written");
    status = Grow(&dir, grow);
    if (status != FsStatus::Ok) return status;
    uint8_t* e = entries.data() + entries.size() - 32;
    if (m_layout.bits == 32) Put16(e + 20, cluster >> 16);
    Put16(e + 26, cluster & 0xFFFF);
    std::copy(entries.begin(), entries.end(), dir.bytes.begin() + std::ptrdiff_t(at));
    return SaveDir(dir);
}

FsStatus CFatVolumeFiles::Remove(const FsPath& path) {
    m_why.clear();
    FsStatus status = Changeable(path);
    Dir dir;
    std::vector<Item> items;
    if (status == FsStatus::Ok) status = Parent(path, &dir, &items);
    if (status != FsStatus::Ok) return status;
    const int found = Find(items, QString::fromStdString(path.back()));
    if (found < 0) return Fail(FsStatus::NotFound, Quoted(path) + " is not there");
    const Item& item = items[size_t(found)];
    std::vector<uint32_t> chain;
    if (item.Folder()) {
        Dir folder;
        std::vector<Item> inside;
        status = LoadDir(item.cluster, false, &folder);
        if (status != FsStatus::Ok) return status;
        Parse(&folder, &inside);
        if (!inside.empty()) return Fail(FsStatus::NotEmpty, Quoted(path) + " is not empty");
        chain = folder.chain;
    } else {
        status = FileChain(item, &chain);
        if (status != FsStatus::Ok) return status;
    }
    MarkDeleted(&dir, item);
    status = Release(chain);
    return status == FsStatus::Ok ? SaveDir(dir) : status;
}

FsStatus CFatVolumeFiles::Rename(const FsPath& from, const FsPath& to, bool replace) {
    m_why.clear();
    FsStatus status = Changeable(from);
    if (status == FsStatus::Ok) status = Changeable(to);
    if (status != FsStatus::Ok) return status;
    Dir source, target;
    std::vector<Item> sourceItems, targetItems;
    std::vector<uint32_t> way;
    status = Parent(from, &source, &sourceItems);
    if (status != FsStatus::Ok) return status;
    const int found = Find(sourceItems, QString::fromStdString(from.back()));
    if (found < 0) return Fail(FsStatus::NotFound, Quoted(from) + " is not there");
    const Item item = sourceItems[size_t(found)];
    status = Parent(to, &target, &targetItems, &way);
    if (status != FsStatus::Ok) return status;
    if (item.Folder() && std::find(way.begin(), way.end(), item.cluster) != way.end())
        return Fail(FsStatus::Refused, Quoted(from) + " cannot move into a folder of its own");
    const bool same = source.first == target.first;
    Dir& into = same ? source : target;  // one folder: its one copy carries both changes
    const QString name = QString::fromStdString(to.back());
    const int there = Find(same ? sourceItems : targetItems, name);
    std::vector<uint32_t> replaced;
    Item old;
    const bool replacing = there >= 0 && !(same && there == found);
    if (replacing) {
        old = (same ? sourceItems : targetItems)[size_t(there)];
        if (!replace) return Fail(FsStatus::Exists, Quoted(to) + " is there already");
        if (old.Folder()) return Fail(FsStatus::IsFolder, Quoted(to) + " is a folder, which is never replaced");
        status = FileChain(old, &replaced);
        if (status != FsStatus::Ok) return status;
    }
    // A folder that moves to another parent: its ".." names the new one.
    Dir moved;
    size_t dotDot = SIZE_MAX;
    if (item.Folder() && !same) {
        status = LoadDir(item.cluster, false, &moved);
        if (status != FsStatus::Ok) return status;
        for (size_t at = 0; at < std::min<size_t>(moved.bytes.size(), 64); at += 32)
            if (std::memcmp(moved.bytes.data() + at, "..         ", 11) == 0) dotDot = at;
        if (dotDot == SIZE_MAX)
            return Fail(FsStatus::Damaged, "the FAT folder " + Quoted(from) + " has no \"..\" entry");
    }
    uint8_t model[32];
    std::memcpy(model, source.bytes.data() + item.at, 32);
    // The old entries go (and those of a file replaced); the new ones are made for what is left.
    MarkDeleted(&source, item);
    if (replacing) MarkDeleted(&into, old);
    Parse(&into, same ? &sourceItems : &targetItems);
    std::vector<uint8_t> entries;
    size_t at = 0;
    uint32_t grow = 0;
    status = NewEntries(into, name, model, &entries);
    if (status == FsStatus::Ok) status = PlanSlots(into, entries.size() / 32, &at, &grow);
    if (status == FsStatus::Ok) status = Reserve(grow);
    if (status != FsStatus::Ok) return status;
    // Checked: from here on the change is made.
    status = Grow(&into, grow);
    if (status != FsStatus::Ok) return status;
    std::copy(entries.begin(), entries.end(), into.bytes.begin() + std::ptrdiff_t(at));
    if (dotDot != SIZE_MAX) {
        const uint32_t up = target.root ? 0 : target.first;
        if (m_layout.bits == 32) Put16(moved.bytes.data() + dotDot + 20, up >> 16);
        Put16(moved.bytes.data() + dotDot + 26, up & 0xFFFF);
        status = SaveDir(moved);
    }
    if (status == FsStatus::Ok) status = Release(replaced);
    if (status == FsStatus::Ok && !same) status = SaveDir(source);
    return status == FsStatus::Ok ? SaveDir(into) : status;
}

FsStatus CFatVolumeFiles::SetFlags(const FsPath& path, bool readOnly, bool hidden, bool system) {
    m_why.clear();
    FsStatus status = Changeable(path);
    Dir dir;
    std::vector<Item> items;
    if (status == FsStatus::Ok) status = Parent(path, &dir, &items);
    if (status != FsStatus::Ok) return status;
    const int found = Find(items, QString::fromStdString(path.back()));
    if (found < 0) return Fail(FsStatus::NotFound, Quoted(path) + " is not there");
    uint8_t& attributes = dir.bytes[items[size_t(found)].at + 11];
    attributes = uint8_t((attributes & ~(kReadOnly | kHidden | kSystem)) | (readOnly ? kReadOnly : 0) |
                         (hidden ? kHidden : 0) | (system ? kSystem : 0));
    return SaveDir(dir);
}

bool CFatVolumeFiles::Flush() {
    m_why.clear();
    if (!m_writable) return true;  // nothing was changed
    if (m_tableChanged) {
        // The table's changed pages, in every copy written: only the sectors that differ from
        // what the copy holds (so that a staging device records what changed, not whole pages).
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> spans;
        m_table.ChangedSpans(&spans);
        std::vector<uint8_t> now;
        const size_t sector = m_layout.sectorBytes;
        for (const auto& [at, bytes] : spans) {
            now.resize(bytes.size());
            if (!m_device.ReadAt(at, now.data(), now.size())) {
                m_why = "the FAT cannot be read";
                return false;
            }
            for (size_t from = 0; from < bytes.size();) {
                size_t to = from;
                while (to < bytes.size() &&
                       std::memcmp(bytes.data() + to, now.data() + to, std::min(sector, bytes.size() - to)) != 0)
                    to += std::min(sector, bytes.size() - to);
                if (to == from) {
                    from += std::min(sector, bytes.size() - from);
                    continue;
                }
                if (!m_device.WriteAt(at + from, bytes.data() + from, to - from)) {
                    m_why = "the FAT cannot be written";
                    return false;
                }
                from = to;
            }
        }
        // FAT32's FSInfo: the free count (exact once counted, else moved by what was freed) and
        // where to look for free clusters next.
        if (m_layout.bits == 32 && m_layout.fsInfoSector) {
            uint8_t info[512];
            const uint64_t at = uint64_t(m_layout.fsInfoSector) * m_layout.sectorBytes;
            if (!m_device.ReadAt(at, info, sizeof info)) {
                m_why = "the FAT32 FSInfo sector cannot be read";
                return false;
            }
            uint8_t was[sizeof info];
            std::memcpy(was, info, sizeof info);
            if (U32(info) == 0x41615252 && U32(info + 484) == 0x61417272 && U32(info + 508) == 0xAA550000) {
                uint64_t free = 0xFFFFFFFF;
                if (m_counted)
                    free = uint64_t(m_table.FreeClusters()) + m_freed;
                else if (U32(info + 488) <= m_layout.clusters)
                    free = uint64_t(U32(info + 488)) + m_unwrittenFreed;
                if (free > m_layout.clusters) free = 0xFFFFFFFF;
                Put32(info + 488, uint32_t(free));
                const uint32_t hint = m_table.NextFreeHint();
                if (m_counted) Put32(info + 492, hint >= 2 && hint < m_layout.clusters + 2 ? hint : 0xFFFFFFFF);
                if (std::memcmp(info, was, sizeof info) != 0 && !m_device.WriteAt(at, info, sizeof info)) {
                    m_why = "the FAT32 FSInfo sector cannot be written";
                    return false;
                }
            }
        }
    }
    m_unwrittenFreed = 0;
    if (!m_device.Flush()) {
        m_why = "the device cannot be flushed";
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<IVolumeFiles> OpenFatFiles(inplace::IRangeDevice& device, bool writable, std::string* why) {
    if (writable && !device.Writable()) {
        if (why) *why = "the partition cannot be written";
        return nullptr;
    }
    FatLayout layout;
    QString reason;
    if (!copyfiles::ReadFatLayout(device, &layout, &reason)) {
        if (why) *why = reason.toStdString();
        return nullptr;
    }
    // What ReadFatLayout leaves to its users: the areas must lie in the order they are named,
    // within the device, and the data area must hold every cluster counted.
    if (layout.clusters < 1 || layout.dataAt + uint64_t(layout.clusters) * layout.clusterBytes > device.Length()) {
        if (why) *why = "the FAT boot sector does not describe a volume inside the partition";
        return nullptr;
    }
    return std::make_unique<CFatVolumeFiles>(device, layout, writable);
}

}  // namespace volfs
