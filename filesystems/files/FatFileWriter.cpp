/*
 * Copies a source's entries into a FAT volume, and hashes them there afterwards. Run() reads the
 * layout and root folder, plans the whole copy, then takes clusters and sends file data out while
 * folders and table changes are gathered in memory. Finish() writes the folders, the root, the
 * table and FSInfo, in that order, and ends with the one durable flush. Disk writes go through
 * CBatch, which decides between free space and the write record. CheckFatCopy() does the planning
 * that needs no disk, and HashFatFiles() reads the result back through CFatSource.
 */
#include "FatFileWriter.h"

#include <QDateTime>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "FatFileSource.h"
#include "FatNames.h"
#include "FatTable.h"
#include "FileHash.h"
#include "writer/range/CProtectedRange.h"

namespace copyfiles {

namespace {

constexpr size_t kBatch = 16 << 20;       // the most gathered for one batch of the record
constexpr size_t kMostEntries = 65536;    // in one folder
constexpr uint64_t kMostRoot = 64 << 20;  // of a FAT32 root folder read

uint32_t U32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
// Stores the low 16 bits and drops the rest, which Put32() relies on for its lower half.
void Put16(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* at, uint32_t v) {
    Put16(at, v);
    Put16(at + 2, v >> 16);
}

// An earlier reason stays in place, so a caller's general words do not replace the exact ones from
// deeper down.
bool Fail(const QString& reason, QString* why) {
    if (why && why->isEmpty()) *why = reason;
    return false;
}

// Rounded up, so that a need of 1048577 bytes is shown as 2 and a small one never as 0.
QString MiB(uint64_t bytes) { return QString::number((bytes + (1 << 20) - 1) >> 20); }

// FAT's date and time of a moment, local time, kept within 1980..2107.
void Stamp(int64_t ms, uint16_t* date, uint16_t* time) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const QDate day = when.date();
    if (!when.isValid() || day.year() < 1980) {
        *date = (1 << 5) | 1;
        *time = 0;
    } else if (day.year() > 2107) {
        *date = (127 << 9) | (12 << 5) | 31;
        *time = (23 << 11) | (59 << 5) | 29;
    } else {
        // 2024-03-05 becomes 44 << 9 | 3 << 5 | 5 = 22629, and 13:45:31 becomes 13 << 11 | 45 << 5
        // | 15 = 28079. Seconds are stored in steps of two, so 31 reads back as 30.
        const QTime clock = when.time();
        *date = uint16_t((day.year() - 1980) << 9 | day.month() << 5 | day.day());
        *time = uint16_t(clock.hour() << 11 | clock.minute() << 5 | clock.second() / 2);
    }
}

// A short entry's fields after its name and case flags: attributes, the moment it was created,
// written and read, its first cluster and its size.
void FillEntry(uint8_t* e, uint8_t attributes, int64_t modifiedMs, uint32_t cluster, uint32_t bytes, bool fat32) {
    // The one moment known serves for creation, last write and last access; the access field has a
    // date but no time.
    e[11] = attributes;
    uint16_t date = 0, time = 0;
    Stamp(modifiedMs, &date, &time);
    Put16(e + 14, time);
    Put16(e + 16, date);
    Put16(e + 18, date);
    // The upper half of the cluster number has a place in FAT32 entries only; elsewhere the field
    // stays 0.
    if (fat32) Put16(e + 20, cluster >> 16);
    Put16(e + 22, time);
    Put16(e + 24, date);
    Put16(e + 26, cluster & 0xFFFF);
    Put32(e + 28, bytes);
}

// A short entry's attribute byte for an entry: the folder or archive bit, or the source's own
// read-only, hidden, system and archive bits where it keeps them.
uint8_t Attributes(const FolderEntry& entry) {
    const uint8_t kind = entry.folder ? 0x10 : 0;
    // A negative value means that the source keeps no such bits; 0 is a real value and leaves a
    // file without any. A read-only, hidden folder with 0x03 gets 0x13.
    if (entry.dosAttributes < 0) return entry.folder ? kind : 0x20;
    return uint8_t(kind | (entry.dosAttributes & 0x27));
}

// A short entry's name as a folder listing shows it, for telling names apart.
QString Shown(const uint8_t* entry) {
    // The case flags are left out of account, because the result is compared in upper case.
    QByteArray base(reinterpret_cast<const char*>(entry), 8), ext(reinterpret_cast<const char*>(entry) + 8, 3);
    while (base.endsWith(' ')) base.chop(1);
    while (ext.endsWith(' ')) ext.chop(1);
    return QString::fromLatin1(ext.isEmpty() ? base : base + '.' + ext);
}

// Bytes on their way to the disk. File data that lie wholly in clusters the file system left free
// go straight to the disk (CProtectedRange::WriteUnused: putting the change back needs nothing of
// them, and the record is begun before the first); everything else (folders, the table, FSInfo,
// data where the free space is not known) is gathered and written as batches of the write record.
// Only the last batch flushes the disk, which makes every write before it durable before the
// record can go.
class CBatch {
public:
    explicit CBatch(inplace::CProtectedRange& range) : m_range(range) {}
    // File data; null: zeros.
    bool Data(uint64_t at, const uint8_t* data, size_t size) {
        // The zero buffer grows to the largest request and is kept for the next one.
        if (!data) {
            if (m_zeros.size() < size) m_zeros.assign(size, 0);
            data = m_zeros.data();
        }
        // Bytes that the range does not take as unused space go through the record like everything
        // else. Those it takes are not durable yet, which m_unflushed remembers for the last
        // Flush().
        if (m_range.WriteUnused(at, data, size)) {
            m_unflushed = true;
            return true;
        }
        return Write(at, data, size);
    }
    // Copies the bytes, so the caller's buffer may go afterwards. A full buffer is written out
    // when more is to follow: 20 MiB into an empty batch writes 16 MiB without flushing the disk
    // and leaves 4 MiB gathered.
    bool Write(uint64_t at, const uint8_t* data, size_t size) {
        while (size) {
            if (m_buffer.size() == kBatch && !Flush(false)) return false;
            const size_t take = std::min(size, kBatch - m_buffer.size());
            // A write that continues the previous one on the disk lengthens its span; as the
            // buffer is appended to in the same order, the span's bytes stay in one piece.
            if (!m_spans.empty() && m_spans.back().at + m_spans.back().size == at)
                m_spans.back().size += take;
            else
                m_spans.push_back({at, m_buffer.size(), take});
            m_buffer.insert(m_buffer.end(), data, data + take);
            data += take;
            at += take;
            size -= take;
        }
        return true;
    }
    // Writes what is gathered; durable: and flushes the disk after it.
    bool Flush(bool durable) {
        std::vector<inplace::CProtectedRange::Span> spans;
        // Pointers into the buffer are made here, when it no longer grows.
        for (const Piece& piece : m_spans) spans.push_back({piece.at, m_buffer.data() + piece.offset, piece.size});
        bool written = true;
        if (!spans.empty()) {
            written = m_range.WriteBatch(spans, durable);
            m_unflushed = !durable;
        } else if (durable && m_unflushed) {
            // Nothing is gathered, but data may have gone straight to the disk and still needs the
            // flush.
            written = m_range.Access().Flush();
            m_unflushed = false;
        }
        // Emptied after a failed write as well, so the gathered bytes are gone then and the copy
        // has to be given up.
        m_buffer.clear();
        m_spans.clear();
        return written;
    }

private:
    // Holds an offset instead of a pointer, since m_buffer may move in memory as it grows.
    struct Piece {
        uint64_t at;
        size_t offset, size;
    };
    inplace::CProtectedRange& m_range;
    std::vector<uint8_t> m_buffer, m_zeros;
    std::vector<Piece> m_spans;
    bool m_unflushed = false;
};

// A folder as it is built in memory before Finish() writes it. Empty clusters mark the fixed root
// area, which cannot grow; the other folders own at least one cluster. Every name is entered in
// both shorts and names, so that later names are checked against the long and the short form.
struct Folder {
    std::vector<uint32_t> clusters;    // its chain (empty: the FAT12/16 root area)
    std::vector<uint8_t> bytes;        // its entries
    std::vector<uint8_t> was;          // the root's entries as read
    std::set<ShortName> shorts;        // short names in use
    std::set<ShortName> reserved;      // the short names its names that fit 8.3 are to have
    std::map<QString, QString> names;  // upper case -> as given, long and short
};

// Carries the state of a single copy: Run() fills the layout, table, root and folders, and nothing
// resets them for a second one. A failure midway leaves m_folders and the table changes unwritten
// unless Finish() was reached, though file data may already be on the disk.
class CFatWriter {
public:
    CFatWriter(inplace::CProtectedRange& range, const CopyProgress& progress, FileDigest digest)
        : m_range(range), m_batch(range), m_progress(progress), m_digest(digest) {}
    bool Run(IFileSource& source, const std::vector<FolderEntry>& entries, const QString& into,
             std::map<QString, QByteArray>* hashes, QString* why);

private:
    bool ReadRoot(QString* why);
    bool Plan(const std::vector<FolderEntry>& entries, const QString& into, QString* why);
    bool AddEntry(Folder& folder, bool root, const QString& name, uint8_t attributes, uint32_t cluster, uint32_t bytes,
                  int64_t modifiedMs, QString* why);
    bool NewFolder(Folder& parent, bool parentIsRoot, const QString& path, const QString& name, uint8_t attributes,
                   int64_t modifiedMs, QString* why);
    bool WriteFile(IFileSource& source, const FolderEntry& entry, Folder& parent, QByteArray* hash, QString* why);
    bool WriteFolderClusters(Folder& folder, bool root, QString* why);
    bool Finish(QString* why);
    // What failed of the last write that did: saving the old bytes first, or the disk's write.
    QString WriteFailure() const;

    inplace::CProtectedRange& m_range;
    CBatch m_batch;
    CopyProgress m_progress;
    FileDigest m_digest;
    FatLayout m_layout;
    std::unique_ptr<CFatTable> m_table;
    Folder m_root;
    std::map<QString, Folder> m_folders;                // relative path ("": the new folder itself)
    std::map<QString, std::set<ShortName>> m_reserved;  // folder path -> Folder::reserved
    int64_t m_written = 0;
};

// Asks the range about its latest failure, so it has to be called before another write is tried.
QString CFatWriter::WriteFailure() const {
    return m_range.LastFailure() == inplace::CProtectedRange::Failure::kRecord
               ? QStringLiteral("what it overwrites could not be saved in the write record first")
               : QStringLiteral("the disk could not be written");
}

// Loads the root folder's raw entries, then collects the names in it. A fixed area is read in one
// go and leaves clusters empty; a FAT32 root is followed cluster by cluster.
bool CFatWriter::ReadRoot(QString* why) {
    if (m_layout.bits != 32) {
        m_root.bytes.resize(size_t(m_layout.rootBytes));
        if (!m_range.Read(m_layout.rootAt, m_root.bytes.data(), m_root.bytes.size()))
            return Fail(QStringLiteral("the FAT root folder cannot be read"), why);
    } else {
        for (uint32_t cluster = m_layout.rootCluster; cluster != CFatTable::kEnd;) {
            // Both bounds also end a chain that loops. With clusters of 32 KiB, the 64 MiB allow
            // 2048 of them.
            if (m_root.clusters.size() >= m_layout.clusters ||
                uint64_t(m_root.clusters.size() + 1) * m_layout.clusterBytes > kMostRoot)
                return Fail(QStringLiteral("the FAT32 root folder's chain is damaged"), why);
            m_root.clusters.push_back(cluster);
            const size_t at = m_root.bytes.size();
            m_root.bytes.resize(at + m_layout.clusterBytes);
            // Get() puts the next cluster into the same variable, so the read from the current one
            // has to come first. A 0 in the middle of a chain marks a free cluster and counts as
            // damage.
            if (!m_range.Read(m_layout.ClusterAt(cluster), m_root.bytes.data() + at, m_layout.clusterBytes) ||
                !m_table->Get(cluster, &cluster) || cluster == 0)
                return Fail(QStringLiteral("the FAT32 root folder cannot be read"), why);
        }
    }
    // What it holds: short names, and the long and short names a new name may not repeat.
    std::u16string longName;
    uint8_t longSum = 0;
    size_t end = m_root.bytes.size();
    for (size_t at = 0; at + 32 <= m_root.bytes.size(); at += 32) {
        const uint8_t* e = m_root.bytes.data() + at;
        if (e[0] == 0) {
            end = at;
            break;
        }
        // A deleted entry breaks off the long name before it, whose pieces must directly precede
        // their short entry.
        if (e[0] == 0xE5) {
            longName.clear();
            continue;
        }
        if ((e[11] & 0x3F) == 0x0F) {
            const int seq = e[0] & 0x1F;
            if (e[0] & 0x40) longName.assign(size_t(seq) * 13, u'\0'), longSum = e[13];
            static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            if (seq >= 1 && size_t(seq) * 13 <= longName.size())
                for (int i = 0; i < 13; ++i)
                    longName[size_t(seq - 1) * 13 + size_t(i)] = char16_t(e[kOffsets[i]] | e[kOffsets[i] + 1] << 8);
            continue;
        }
        ShortName shortName;
        std::memcpy(shortName.data(), e, 11);
        // Done before the label test: a volume label's 11 bytes are kept from use as a short name,
        // though the label does not count as a file's name below.
        m_root.shorts.insert(shortName);
        if (!(e[11] & 0x08)) {
            const QString shown = Shown(e);
            m_root.names[shown.toUpper()] = shown;
            // Pieces whose checksum does not fit belong to some other entry and give no name.
            if (!longName.empty() && longSum == ShortNameSum(e)) {
                const size_t stop = longName.find(u'\0');
                const QString name = QString(reinterpret_cast<const QChar*>(longName.data()),
                                             int(stop == std::u16string::npos ? longName.size() : stop));
                m_root.names[name.toUpper()] = name;
            }
        }
        longName.clear();
    }
    // Past the end mark every slot is free: cleared, so entries placed there end the folder right.
    m_root.was = m_root.bytes;
    // Cleared after the copy into was, so that leftover bytes differ from it and the cleared ones
    // do get written.
    std::fill(m_root.bytes.begin() + std::ptrdiff_t(end), m_root.bytes.end(), 0);
    return true;
}

// Settles before the first write whether the copy can work: names, sizes, depths and space.
// Failing here leaves the file system untouched.
bool CFatWriter::Plan(const std::vector<FolderEntry>& entries, const QString& into, QString* why) {
    uint64_t clusters = 0;
    if (!CheckFatCopy(entries, into, m_layout.clusterBytes, m_layout.bits == 32, &clusters, why)) return false;
    // A name that fits 8.3 keeps that short name: no other name's alias may take it first.
    for (const FolderEntry& entry : entries) {
        const int slash = entry.path.lastIndexOf(QLatin1Char('/'));
        // Gathered per parent folder for all entries ahead of time. Otherwise an alias such as
        // LONGNA~1.TXT, made for a long name, could take the name of a file listed later that is
        // really called that.
        if (ShortName plain; PlainShortName(entry.path.mid(slash + 1), &plain))
            m_reserved[slash < 0 ? QString() : entry.path.left(slash)].insert(plain);
    }
    // The root is already loaded and gets its reserved names here; new folders get theirs in
    // NewFolder().
    if (into.isEmpty()) m_root.reserved = m_reserved[QString()];
    uint32_t free = 0;
    if (!m_table->CountFree(&free)) return Fail(QStringLiteral("the FAT cannot be read"), why);
    if (clusters > free)
        return Fail(QStringLiteral("the files and folders need %1 MiB of the FAT file system; %2 MiB are free")
                        .arg(MiB(clusters * m_layout.clusterBytes), MiB(uint64_t(free) * m_layout.clusterBytes)),
                    why);
    return true;
}

// Adds the entries for one name to the folder in memory: any long-name pieces, then the short
// entry. The checks that can fail come before the first change to the folder, so a refused name
// leaves it as it was.
bool CFatWriter::AddEntry(Folder& folder, bool root, const QString& name, uint8_t attributes, uint32_t cluster,
                          uint32_t bytes, int64_t modifiedMs, QString* why) {
    // Names are compared in upper case, so "Readme" and "README" clash as they would on FAT.
    const QString key = name.toUpper();
    if (const auto same = folder.names.find(key); same != folder.names.end())
        return Fail(root ? QStringLiteral("the FAT file system already holds \"%1\"").arg(same->second)
                         : QStringLiteral("\"%1\" and \"%2\" differ only in case, which FAT does not tell apart")
                               .arg(same->second, name),
                    why);
    ShortName own{};
    const bool plain = PlainShortName(name, &own);
    // A reserved short name is refused to every name except the one it is reserved for.
    const auto taken = [&](const ShortName& s) {
        return folder.shorts.count(s) > 0 || (folder.reserved.count(s) > 0 && !(plain && s == own));
    };
    FatName made;
    if (!MakeFatName(name, taken, &made))
        return Fail(QStringLiteral("no short name is left for \"%1\"").arg(name), why);
    std::vector<uint8_t> added;
    // The pieces carry the checksum of the short name, which therefore has to be final by now, and
    // they must stand before the short entry.
    if (made.needsLong) AppendLongEntries(name, ShortNameSum(made.shortName.data()), &added);
    uint8_t e[32] = {};
    std::memcpy(e, made.shortName.data(), 11);
    e[12] = made.caseFlags;
    FillEntry(e, attributes, modifiedMs, cluster, bytes, m_layout.bits == 32);
    added.insert(added.end(), e, e + 32);
    // A new folder takes them at its end; the root in the first run of free slots that holds them.
    size_t at = folder.bytes.size();
    if (root) {
        const size_t need = added.size() / 32;
        size_t run = 0;
        for (size_t slot = 0; slot * 32 < folder.bytes.size(); ++slot) {
            const uint8_t first = folder.bytes[slot * 32];
            // Never used and deleted slots are equally free. If three are needed and slots 5 to 7
            // are free, the run reaches 3 at slot 7 and at becomes (7 + 1 - 3) * 32 = 160, the
            // start of slot 5.
            run = (first == 0 || first == 0xE5) ? run + 1 : 0;
            if (run == need) {
                at = (slot + 1 - need) * 32;
                break;
            }
        }
        if (at == folder.bytes.size()) {
            // With 512 slots, the last two free and three needed, at becomes 510 * 32 = 16320. The
            // entries would end at 16416, past the 16384 bytes of a fixed root area, which is
            // refused; a FAT32 root grows in WriteFolderClusters().
            at -= run * 32;  // free slots at the end are used and the folder grows past them
            if (folder.clusters.empty() && at + added.size() > folder.bytes.size())
                return Fail(QStringLiteral("the FAT root folder has no room for \"%1\"").arg(name), why);
        }
    }
    // Counts slots, not files, so the pieces of long names use up the limit too.
    if (at + added.size() > kMostEntries * 32)
        return Fail(QStringLiteral("a FAT folder cannot hold \"%1\" as well").arg(name), why);
    if (folder.bytes.size() < at + added.size()) folder.bytes.resize(at + added.size(), 0);
    std::copy(added.begin(), added.end(), folder.bytes.begin() + std::ptrdiff_t(at));
    folder.shorts.insert(made.shortName);
    folder.names[key] = name;
    // The short form is entered as well, so a later name that equals this alias is refused.
    // emplace leaves an entry that is already there, as when both forms are the same.
    folder.names.emplace(Shown(e).toUpper(), name);
    return true;
}

// Makes a folder in memory with one cluster of its own. The cluster is taken first because the
// parent's entry has to name it; the contents are written in Finish(), once all entries are in.
bool CFatWriter::NewFolder(Folder& parent, bool parentIsRoot, const QString& path, const QString& name,
                           uint8_t attributes, int64_t modifiedMs, QString* why) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    if (!m_table->Take(1, 0, &runs)) return Fail(QStringLiteral("no free cluster is left for a folder"), why);
    const uint32_t cluster = runs[0].first;
    if (!AddEntry(parent, parentIsRoot, name, attributes, cluster, 0, modifiedMs, why)) return false;
    // Inserting into a map does not move its other elements, so parent stays valid here even when
    // it is one of them.
    Folder& made = m_folders[path];
    made.clusters.push_back(cluster);
    made.reserved = m_reserved[path];
    // "." and "..": itself and its parent (0 for the root).
    const uint32_t up = parentIsRoot ? 0 : parent.clusters.front();
    for (int dots = 1; dots <= 2; ++dots) {
        const uint32_t target = dots == 1 ? cluster : up;
        uint8_t e[32] = {};
        // The name field is padded with blanks; the first round sets one dot over them, the second
        // two.
        std::memset(e, ' ', 11);
        std::memset(e, '.', size_t(dots));
        FillEntry(e, 0x10, modifiedMs, target, 0, m_layout.bits == 32);
        made.bytes.insert(made.bytes.end(), e, e + 32);
    }
    return true;
}

// Takes all clusters for the listed size, enters the file in its parent, then streams the data
// through the hash to the disk. The hash is thus of what the source gave; HashFatFiles() tells
// what the volume holds.
bool CFatWriter::WriteFile(IFileSource& source, const FolderEntry& entry, Folder& parent, QByteArray* hash,
                           QString* why) {
    const uint64_t bytes = uint64_t(entry.bytes), clusterBytes = m_layout.clusterBytes;
    // Rounded up: 10000 bytes in clusters of 4096 take 3. An empty file takes none and its entry
    // gets first cluster 0.
    const uint32_t count = uint32_t((bytes + clusterBytes - 1) / clusterBytes);
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    if (count && !m_table->Take(count, 0, &runs))
        return Fail(QStringLiteral("no free clusters are left for \"%1\"").arg(entry.path), why);
    const QString name = entry.path.mid(entry.path.lastIndexOf(QLatin1Char('/')) + 1);
    if (!AddEntry(parent, &parent == &m_root, name, Attributes(entry), runs.empty() ? 0 : runs[0].first,
                  uint32_t(bytes), entry.modifiedMs, why))
        return false;
    CFileHash hasher(m_digest);
    size_t run = 0;
    uint64_t inRun = 0, done = 0;
    bool unwritten = false;
    QString readWhy;
    const bool read = source.Read(
        entry,
        [&](const char* data, size_t size) {
            // More bytes than listed would run past the clusters taken, so the source is stopped.
            // This test also keeps run within runs below.
            if (size > bytes - done) return false;
            hasher.Add(data, size);
            done += size;
            // Spreads the piece over the file's runs. With clusters of 4096 and the runs 10 to 11
            // and 50, 10000 bytes go as 8192 to cluster 10 onwards and 1808 to cluster 50; the
            // 2288 bytes left there are zeroed after the read.
            while (size) {
                const uint64_t runBytes = uint64_t(runs[run].second) * clusterBytes;
                const size_t take = size_t(std::min<uint64_t>(size, runBytes - inRun));
                if (!m_batch.Data(m_layout.ClusterAt(runs[run].first) + inRun, reinterpret_cast<const uint8_t*>(data),
                                  take)) {
                    unwritten = true;
                    return false;
                }
                data += take;
                size -= take;
                inRun += take;
                // Moving on at once means that inRun is 0 when the data end exactly with a run,
                // and then there is nothing to clear.
                if (inRun == runBytes) ++run, inRun = 0;
            }
            return true;
        },
        &readWhy);
    // A write that failed stops the read: the words say which of the two failed.
    if (unwritten) return Fail(QStringLiteral("cannot write \"%1\": %2").arg(entry.path, WriteFailure()), why);
    if (!read) return Fail(readWhy.isEmpty() ? QStringLiteral("cannot copy \"%1\"").arg(entry.path) : readWhy, why);
    // Catches a source that ended early but reported success; the entry already states the full
    // size.
    if (done != bytes) return Fail(QStringLiteral("\"%1\" changed size while it was copied").arg(entry.path), why);
    // The rest of the last cluster is cleared.
    if (run < runs.size() && inRun &&
        !m_batch.Data(m_layout.ClusterAt(runs[run].first) + inRun, nullptr,
                      size_t(uint64_t(runs[run].second) * clusterBytes - inRun)))
        return Fail(QStringLiteral("cannot write \"%1\": %2").arg(entry.path, WriteFailure()), why);
    *hash = hasher.Hex();
    // Progress is the running total of file bytes, reported after each finished file, empty ones
    // included.
    m_written += int64_t(bytes);
    if (m_progress) m_progress(m_written);
    return true;
}

// Gives a folder the clusters its entries need, then writes them. Growing takes clusters from the
// table, so this has to be done before the table's changes are collected.
bool CFatWriter::WriteFolderClusters(Folder& folder, bool root, QString* why) {
    const auto unwritten = [&] {
        return Fail(QStringLiteral("the FAT folders cannot be written: %1").arg(WriteFailure()), why);
    };
    const uint64_t clusterBytes = m_layout.clusterBytes;
    if (folder.clusters.empty()) {  // the FAT12/16 root area: the sectors that changed
        // Goes by whole sectors and writes those that differ from was, so unchanged parts of the
        // root area are not put into the record.
        for (size_t at = 0; at < folder.bytes.size(); at += m_layout.sectorBytes)
            if (!std::equal(folder.bytes.begin() + std::ptrdiff_t(at),
                            folder.bytes.begin() + std::ptrdiff_t(at + m_layout.sectorBytes),
                            folder.was.begin() + std::ptrdiff_t(at)) &&
                !m_batch.Write(m_layout.rootAt + at, folder.bytes.data() + at, m_layout.sectorBytes))
                return unwritten();
        return true;
    }
    const size_t need = std::max<size_t>(1, size_t((folder.bytes.size() + clusterBytes - 1) / clusterBytes));
    // The chain's last cluster is handed over because the new ones continue that chain.
    if (need > folder.clusters.size()) {
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        if (!m_table->Take(uint32_t(need - folder.clusters.size()), folder.clusters.back(), &runs))
            return Fail(QStringLiteral("no free cluster is left for the FAT folders"), why);
        for (const auto& [first, length] : runs)
            for (uint32_t i = 0; i < length; ++i) folder.clusters.push_back(first + i);
    }
    // The zero padding supplies the end mark after the last entry and keeps old disk contents out
    // of the folder.
    folder.bytes.resize(need * clusterBytes, 0);
    for (size_t i = 0; i < need; ++i) {
        const uint8_t* now = folder.bytes.data() + i * clusterBytes;
        // Root clusters that are still as read are skipped. Those beyond was are newly taken and
        // have to be written whatever they hold.
        if (root && (i + 1) * clusterBytes <= folder.was.size() &&
            std::equal(now, now + clusterBytes, folder.was.data() + i * clusterBytes))
            continue;
        if (!m_batch.Write(m_layout.ClusterAt(folder.clusters[i]), now, clusterBytes)) return unwritten();
    }
    return true;
}

// The order matters: writing folders can take more clusters, so the table's changes and the free
// count are final only after the root is done.
bool CFatWriter::Finish(QString* why) {
    for (auto& [path, folder] : m_folders)
        if (!WriteFolderClusters(folder, false, why)) return false;
    if (!WriteFolderClusters(m_root, true, why)) return false;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> table;
    m_table->ChangedSpans(&table);
    for (const auto& [at, bytes] : table)
        if (!m_batch.Write(at, bytes.data(), bytes.size()))
            return Fail(QStringLiteral("the FAT cannot be written: %1").arg(WriteFailure()), why);
    // FAT32's FSInfo: the free count and where to look for free clusters next, where it is one.
    if (m_layout.bits == 32 && m_layout.fsInfoSector) {
        uint8_t info[512];
        const uint64_t at = uint64_t(m_layout.fsInfoSector) * m_layout.sectorBytes;
        if (!m_range.Read(at, info, sizeof info)) return Fail(QStringLiteral("the FAT32 FSInfo cannot be read"), why);
        // The sector is changed only when its three signatures are there; otherwise it is left
        // alone and the copy still succeeds.
        if (U32(info) == 0x41615252 && U32(info + 484) == 0x61417272 && U32(info + 508) == 0xAA550000) {
            Put32(info + 488, m_table->FreeClusters());
            const uint32_t hint = m_table->NextFreeHint();
            // A hint outside the volume is replaced by 2, the first cluster there is.
            Put32(info + 492, hint >= 2 && hint < m_layout.clusters + 2 ? hint : 2);
            if (!m_batch.Write(at, info, sizeof info))
                return Fail(QStringLiteral("the FAT32 FSInfo cannot be written: %1").arg(WriteFailure()), why);
        }
    }
    // Makes everything durable together, the file data written straight to free space included.
    if (!m_batch.Flush(true))
        return Fail(QStringLiteral("the FAT file system cannot be written: %1").arg(WriteFailure()), why);
    return true;
}

// Runs the steps of one copy. ReadRoot() has to come before the first AddEntry(), which needs the
// names in use, and Plan() before NewFolder(), which picks up the reserved short names.
bool CFatWriter::Run(IFileSource& source, const std::vector<FolderEntry>& entries, const QString& into,
                     std::map<QString, QByteArray>* hashes, QString* why) {
    if (!ReadFatLayout(m_range, &m_layout, why)) return false;
    m_table = std::make_unique<CFatTable>(m_range, m_layout);
    if (!ReadRoot(why) || !Plan(entries, into, why)) return false;
    // Filed under the empty path, which is also the parent path of the top entries, so these find
    // the new folder without a special case.
    if (!into.isEmpty() && !NewFolder(m_root, true, QString(), into, 0x10, QDateTime::currentMSecsSinceEpoch(), why))
        return false;
    // The folder that holds the entries of a path ("" the top: the new folder, or the root itself).
    const auto folderOf = [&](const QString& path) -> Folder* {
        // Without a new folder, the empty path means the root, which is not kept in m_folders.
        if (path.isEmpty() && into.isEmpty()) return &m_root;
        const auto found = m_folders.find(path);
        return found == m_folders.end() ? nullptr : &found->second;
    };
    for (const FolderEntry& entry : entries) {
        const int slash = entry.path.lastIndexOf(QLatin1Char('/'));
        Folder* parent = folderOf(slash < 0 ? QString() : entry.path.left(slash));
        // Parents have to precede their contents in entries; CFatSource::List() sorts its listing
        // that way.
        if (!parent) return Fail(QStringLiteral("the folder of \"%1\" was not listed before it").arg(entry.path), why);
        if (entry.folder) {
            if (!NewFolder(*parent, parent == &m_root, entry.path, entry.path.mid(slash + 1), Attributes(entry),
                           entry.modifiedMs, why))
                return false;
            continue;
        }
        QByteArray hash;
        if (!WriteFile(source, entry, *parent, &hash, why)) return false;
        (*hashes)[entry.path] = hash;
    }
    return Finish(why);
}

}  // namespace

// Works from the list alone and reads nothing from the disk. It refuses what FAT cannot hold and
// adds up the clusters needed for files and folders, which Plan() compares with the free ones.
bool CheckFatCopy(const std::vector<FolderEntry>& entries, const QString& into, uint32_t clusterBytes, bool fat32,
                  uint64_t* clusters, QString* why) {
    if (into.contains(QLatin1Char('/'))) return Fail(QStringLiteral("the new folder must lie in the root folder"), why);
    if (!into.isEmpty())
        if (const QString problem = FatNameProblem(into); !problem.isEmpty()) return Fail(problem, why);
    if (clusterBytes == 0) return Fail(QStringLiteral("the FAT file system has no cluster size"), why);
    std::map<QString, uint64_t> slots{{QString(), 2}};  // folder path -> entries (with "." and "..")
    std::map<QString, QString> seen;                    // parent path + '/' + upper-case name -> path
    *clusters = fat32 ? 1 : 0;                          // the root may need one more
    for (const FolderEntry& entry : entries) {
        const int slash = entry.path.lastIndexOf(QLatin1Char('/'));
        const QString name = entry.path.mid(slash + 1), parent = slash < 0 ? QString() : entry.path.left(slash);
        if (const QString problem = FatNameProblem(name); !problem.isEmpty())
            return Fail(slash < 0 ? problem : QStringLiteral("\"%1\": %2").arg(entry.path, problem), why);
        // The size field has 32 bits, so 4294967295 bytes is the largest file.
        if (entry.bytes > int64_t(0xFFFFFFFF))
            return Fail(QStringLiteral("\"%1\" is 4 GiB or larger, more than a FAT file can hold").arg(entry.path),
                        why);
        // Below the root (and the new folder): the folder's own depth.
        const int depth = (into.isEmpty() ? 1 : 2) + int(entry.path.count(QLatin1Char('/')));
        // With a new folder, "a/b" has depth 2 + 1 = 3: the new folder, a, b. CFatSource refuses
        // anything deeper than the same constant, and then HashFatFiles() could not list the
        // volume.
        if (entry.folder && depth > kFatDeepestFolder)
            return Fail(QStringLiteral("the folder \"%1\" would lie %2 folders deep in the FAT file system; files "
                                       "are read back from at most %3 folders deep")
                            .arg(entry.path)
                            .arg(depth)
                            .arg(kFatDeepestFolder),
                        why);
        // The parent's path keeps its case in the key; parents that differ only in case have been
        // refused on their own entries.
        const auto [same, added] = seen.emplace(parent + QLatin1Char('/') + name.toUpper(), entry.path);
        if (!added)
            return Fail(QStringLiteral("\"%1\" and \"%2\" differ only in case, which FAT does not tell apart")
                            .arg(same->second, entry.path),
                        why);
        uint64_t& inParent = slots[parent];
        // Long names count with all their pieces, as each takes a slot of 32 bytes.
        inParent += uint64_t(EntriesFor(name));
        if (inParent > kMostEntries)
            return Fail(QStringLiteral("the folder \"%1\" holds more entries than a FAT folder can").arg(parent), why);
        if (entry.folder)
            slots.emplace(entry.path, 2);
        else
            *clusters += (uint64_t(entry.bytes) + clusterBytes - 1) / clusterBytes;
    }
    // 200 entries take 6400 bytes, or 2 clusters of 4096. The two dot entries give an empty folder
    // one cluster.
    for (const auto& [path, count] : slots) *clusters += (count * 32 + clusterBytes - 1) / clusterBytes;
    return true;
}

bool WriteFolderToFat(inplace::CProtectedRange& range, IFileSource& source, const std::vector<FolderEntry>& entries,
                      const QString& into, const CopyProgress& progress, std::map<QString, QByteArray>* hashes,
                      QString* why, FileDigest digest) {
    // A fresh writer for every call, as its state is good for one copy.
    return CFatWriter(range, progress, digest).Run(source, entries, into, hashes, why);
}

// Lists the volume anew and follows the chains as written, so the hashes also depend on the
// folders and the table being right, not just on the data.
bool HashFatFiles(inplace::CProtectedRange& range, const std::vector<FolderEntry>& entries, const QString& into,
                  std::map<QString, QByteArray>* hashes, QString* why, FileDigest digest) {
    CFatSource written(&range);
    std::vector<FolderEntry> listed;
    if (!written.List(&listed, why)) return false;
    CFileHash hash(digest);
    for (const FolderEntry& entry : entries) {
        if (entry.folder) continue;
        FolderEntry copy = entry;
        // Looked up under the new folder but stored under the entry's own path, so the result has
        // the same keys as the hashes from WriteFolderToFat().
        copy.path = into.isEmpty() ? entry.path : into + QLatin1Char('/') + entry.path;
        if (!written.Read(
                copy,
                [&](const char* data, size_t size) {
                    hash.Add(data, size);
                    return true;
                },
                why))
            return false;
        (*hashes)[entry.path] = hash.Hex();
    }
    return true;
}

}  // namespace copyfiles
