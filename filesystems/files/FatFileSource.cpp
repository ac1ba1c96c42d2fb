/*
 * Reads a FAT volume's folders and files directly from a range device. Mount() derives the layout
 * from the boot sector once, on the first List(); List() walks the folders from the root and
 * remembers each file's first cluster and size in m_files. Extents() and Read() look files up
 * there, so they need a List() before them. Both folders and files are located through Chain(),
 * which follows the table entry by entry with Next() and its cached window. The first failure's
 * words are kept and end the operation.
 */
#include "FatFileSource.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

namespace copyfiles {

namespace {

// Has to stay a power of two: Next() rounds table offsets down with a mask made from it.
constexpr uint64_t kWindow = 256 << 10;  // of the FAT held at once
constexpr uint64_t kPiece = 1 << 20;     // the most read at once from a file's clusters

// Put together byte by byte, so the little-endian fields may lie at odd addresses such as boot +
// 11.
uint32_t U16(const uint8_t* at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8; }
uint32_t U32(const uint8_t* at) { return U16(at) | U16(at + 2) << 16; }

// Keeps a reason that is already there, so the innermost failure is the one reported; the false
// lets callers fail in one statement.
bool Fail(const QString& reason, QString* why) {
    if (why && why->isEmpty()) *why = reason;
    return false;
}

// Date 0x5821 splits into 44, 1 and 1, which is 2024-01-01; time 0x6C20 into 13, 33 and 0, which
// is 13:33:00. Seconds are stored halved. An unset date has month 0, is not valid and gives 0.
int64_t LocalMs(uint32_t date, uint32_t time) {
    const QDate day(int(1980 + (date >> 9)), int((date >> 5) & 15), int(date & 31));
    const QTime clock(int(time >> 11), int((time >> 5) & 63), int((time & 31) * 2));
    if (!day.isValid() || !clock.isValid()) return 0;
    return QDateTime(day, clock, Qt::LocalTime).toMSecsSinceEpoch();
}

// The short name "NAME    EXT" as shown: blanks dropped, lower case where the flags say.
QString ShortName(const uint8_t* entry) {
    QByteArray base(reinterpret_cast<const char*>(entry), 8), ext(reinterpret_cast<const char*>(entry) + 8, 3);
    // A first byte of 0xE5 marks a deleted entry, so a name that really begins with that byte is
    // stored with 0x05 instead.
    if (static_cast<uint8_t>(base[0]) == 0x05) base[0] = char(0xE5);
    while (base.endsWith(' ')) base.chop(1);
    while (ext.endsWith(' ')) ext.chop(1);
    if (entry[12] & 0x08) base = base.toLower();
    if (entry[12] & 0x10) ext = ext.toLower();
    const QString name = QString::fromLatin1(base);
    return ext.isEmpty() ? name : name + QLatin1Char('.') + QString::fromLatin1(ext);
}

// Rotates the sum right by one bit and adds the next of the 11 name bytes. Long-name pieces carry
// the result, which ties them to their short entry.
uint8_t ShortSum(const uint8_t* entry) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + entry[i]);
    return sum;
}

}  // namespace

// m_mounted is set last, so a failed attempt is made afresh on the next call.
bool CFatSource::Mount(QString* why) {
    if (m_mounted) return true;
    uint8_t boot[512];
    if (!m_device->ReadAt(0, boot, sizeof boot)) return Fail(QStringLiteral("the FAT boot sector cannot be read"), why);
    const uint32_t sectorBytes = U16(boot + 11), clusterSectors = boot[13], reserved = U16(boot + 14);
    const uint32_t fats = boot[16], rootEntries = U16(boot + 17);
    // A 16-bit count of 0 means that the 32-bit field holds the number; the same goes for the
    // table's size below.
    const uint64_t sectors = U16(boot + 19) ? U16(boot + 19) : U32(boot + 32);
    const uint64_t fatSectors = U16(boot + 22) ? U16(boot + 22) : U32(boot + 36);
    // The cluster size must be a power of two sectors, and the volume must fit the device, so that
    // offsets worked out from checked cluster numbers stay inside it.
    const bool sane = (sectorBytes == 512 || sectorBytes == 1024 || sectorBytes == 2048 || sectorBytes == 4096) &&
                      clusterSectors && !(clusterSectors & (clusterSectors - 1)) && reserved && fats && fatSectors &&
                      sectors * sectorBytes <= m_device->Length();
    if (!sane) return Fail(QStringLiteral("the FAT boot sector does not describe a FAT file system"), why);
    m_clusterBytes = sectorBytes * clusterSectors;
    m_fatAt = uint64_t(reserved) * sectorBytes;
    m_fatBytes = fatSectors * sectorBytes;
    m_rootAt = m_fatAt + fats * m_fatBytes;
    // Rounded up to whole sectors, since the data area begins on one: 512 entries take 16384
    // bytes, or 32 sectors of 512. On FAT32 this is 0.
    m_rootBytes = (uint64_t(rootEntries) * 32 + sectorBytes - 1) / sectorBytes * sectorBytes;
    m_dataAt = m_rootAt + m_rootBytes;
    if (m_dataAt >= sectors * sectorBytes) return Fail(QStringLiteral("the FAT file system has no data area"), why);
    const uint64_t clusters = (sectors * sectorBytes - m_dataAt) / m_clusterBytes;
    // The number of clusters alone decides the entry width. The root entry count must then agree,
    // as FAT32 keeps its root folder in a cluster chain and has no fixed area.
    m_bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    if ((m_bits == 32) != (rootEntries == 0))
        return Fail(QStringLiteral("the FAT boot sector does not describe a FAT file system"), why);
    // Two entries more than there are clusters, because numbering starts at 2: 65524 clusters of
    // FAT16 need 65526 * 2 = 131052 bytes.
    if (uint64_t(clusters + 2) * m_bits / 8 > m_fatBytes)
        return Fail(QStringLiteral("the FAT is smaller than its clusters need"), why);
    m_clusters = uint32_t(clusters);
    m_rootCluster = m_bits == 32 ? (U32(boot + 44) & 0x0FFFFFFF) : 0;
    if (m_bits == 32 && (m_rootCluster < 2 || m_rootCluster >= m_clusters + 2))
        return Fail(QStringLiteral("the FAT32 root folder lies outside the volume"), why);
    m_mounted = true;
    return true;
}

// Gives the table's entry for a cluster, with the end marks of all three widths turned into
// 0xFFFFFFFF. Other values are passed on as they are; Chain() checks them against the volume
// before using them.
bool CFatSource::Next(uint32_t cluster, uint32_t* next) {
    // FAT12 packs two entries into three bytes: cluster 4 starts at byte 6 and cluster 5 at byte
    // 7, sharing that byte.
    const uint64_t at = m_bits == 12 ? uint64_t(cluster) * 3 / 2 : uint64_t(cluster) * (m_bits / 8);
    if (at + (m_bits == 32 ? 4 : 2) > m_fatBytes) return false;
    if (m_windowAt == UINT64_MAX || at < m_windowAt || at + 4 > m_windowAt + m_fatWindow.size()) {
        // The window starts at a multiple of 256 KiB: FAT32 cluster 70000 has offset 280000, so
        // the window begins at 262144 and the entry lies 17856 bytes in. The four extra bytes keep
        // the at + 4 test above satisfied up to the next multiple, except where the table ends.
        m_windowAt = at & ~(kWindow - 1);
        m_fatWindow.assign(size_t(std::min<uint64_t>(kWindow + 4, m_fatBytes - m_windowAt)), 0);
        if (!m_device->ReadAt(m_fatAt + m_windowAt, m_fatWindow.data(), m_fatWindow.size())) {
            // Marks the window as empty, or a later call would take the half-read buffer for table
            // contents.
            m_windowAt = UINT64_MAX;
            return false;
        }
    }
    const uint64_t in = at - m_windowAt;
    if (in + (m_bits == 32 ? 4 : 2) > m_fatWindow.size()) return false;
    if (m_bits == 32) {
        *next = U32(m_fatWindow.data() + in) & 0x0FFFFFFF;
        if (*next >= 0x0FFFFFF8) *next = 0xFFFFFFFF;
    } else if (m_bits == 16) {
        *next = U16(m_fatWindow.data() + in);
        if (*next >= 0xFFF8) *next = 0xFFFFFFFF;
    } else {
        // An odd cluster has the upper 12 bits of the pair, an even one the lower 12.
        const uint32_t pair = U16(m_fatWindow.data() + in);
        *next = (cluster & 1) ? pair >> 4 : pair & 0xFFF;
        if (*next >= 0xFF8) *next = 0xFFFFFFFF;
    }
    return true;
}

// Adjoining clusters are merged into one extent, so an unfragmented file comes out as a single
// one. For a file, limit is its size; folders have no size and pass UINT64_MAX, which leaves the
// end mark as their one successful way out.
bool CFatSource::Chain(uint32_t cluster, uint64_t limit, std::vector<std::pair<uint64_t, uint64_t>>* extents) {
    extents->clear();
    // Stretches instead of single clusters keep this small: the chain 5, 6, 7, 20 is held as 5 to
    // 7 and 20 to 20.
    std::map<uint32_t, uint32_t> visited;  // first -> last cluster of each stretch taken
    uint64_t taken = 0;
    while (taken < limit) {
        if (cluster < 2 || cluster >= m_clusters + 2) return false;
        auto after = visited.upper_bound(cluster);
        // The stretch that starts nearest at or below the cluster is the one that could contain
        // it.
        if (after != visited.begin() && std::prev(after)->second >= cluster) return false;  // a loop
        if (after != visited.begin() && std::prev(after)->second + 1 == cluster)
            std::prev(after)->second = cluster;
        else
            visited.emplace(cluster, cluster);
        const uint64_t at = m_dataAt + uint64_t(cluster - 2) * m_clusterBytes;
        // Cuts the last cluster to what the file needs: 10000 bytes in clusters of 4096 are taken
        // as 4096, 4096 and 1808.
        const uint64_t take = std::min<uint64_t>(m_clusterBytes, limit - taken);
        if (!extents->empty() && extents->back().first + extents->back().second == at)
            extents->back().second += take;
        else
            extents->emplace_back(at, take);
        taken += take;
        uint32_t next = 0;
        if (!Next(cluster, &next)) return false;
        // An end mark that comes before the file's bytes are all taken means that the chain is too
        // short.
        if (next == 0xFFFFFFFF) return limit == UINT64_MAX || taken >= limit;
        cluster = next;
    }
    return true;
}

// Cluster 0 stands for the fixed root area of FAT12/16. Other folders are entered in
// m_listedFolders before they are read, which stops a folder that contains itself, or has two
// parents, from being walked again.
bool CFatSource::ReadFolder(uint32_t cluster, std::vector<Found>* found, QString* why) {
    std::vector<std::pair<uint64_t, uint64_t>> extents;
    if (cluster == 0) {
        if (m_bits == 32) return Fail(QStringLiteral("a FAT32 folder points at the root area"), why);
        extents.emplace_back(m_rootAt, m_rootBytes);
    } else if (!m_listedFolders.insert(cluster).second) {
        return Fail(QStringLiteral("a FAT folder is listed twice"), why);
    } else if (!Chain(cluster, UINT64_MAX, &extents)) {
        return Fail(QStringLiteral("a FAT folder's cluster chain is damaged"), why);
    }
    std::vector<uint8_t> bytes;
    for (const auto& [at, length] : extents) {
        const size_t was = bytes.size();
        // Subtracting from the cap cannot wrap, since earlier rounds kept the total within 64 MiB.
        if (length > (64u << 20) - was) return Fail(QStringLiteral("a FAT folder is too large"), why);
        bytes.resize(was + size_t(length));
        if (!m_device->ReadAt(at, bytes.data() + was, size_t(length)))
            return Fail(QStringLiteral("a FAT folder cannot be read"), why);
    }
    std::u16string longName;
    int longSeq = 0;
    uint8_t longSum = 0;
    for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
        const uint8_t* e = bytes.data() + at;
        // A zero first byte ends the folder; what follows it is leftover and must not be read as
        // entries.
        if (e[0] == 0) break;
        if (e[0] == 0xE5) {
            longName.clear();
            continue;
        }
        if ((e[11] & 0x3F) == 0x0F) {  // a piece of a long name, last piece first
            const int seq = e[0] & 0x1F;
            // The piece with bit 0x40 comes first and sets the length: a name of 30 units has the
            // pieces 0x43, 2 and 1, and room for 39 units. Those after it must count down by one
            // and carry the same checksum, or the name is dropped.
            if (e[0] & 0x40) {
                longName.assign(size_t(seq) * 13, u'\0');
                longSeq = seq;
                longSum = e[13];
            } else if (seq != longSeq - 1 || e[13] != longSum) {
                longName.clear();
                continue;
            } else {
                longSeq = seq;
            }
            if (seq < 1 || longName.size() < size_t(seq) * 13) {
                longName.clear();
                continue;
            }
            static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            for (int i = 0; i < 13; ++i) longName[size_t(seq - 1) * 13 + size_t(i)] = char16_t(U16(e + kOffsets[i]));
            continue;
        }
        const bool label = e[11] & 0x08;
        QString name;
        // Pieces down to number 1 must have arrived and the checksum must match this short entry;
        // otherwise the short name is used.
        if (!longName.empty() && longSeq == 1 && longSum == ShortSum(e)) {
            // A name that fills its last piece exactly has no closing zero unit.
            const size_t end = longName.find(u'\0');
            // The units as they are (fromUtf16 would drop a leading byte-order mark).
            name = QString(reinterpret_cast<const QChar*>(longName.data()),
                           int(end == std::u16string::npos ? longName.size() : end));
        }
        longName.clear();
        if (label) continue;
        if (name.isEmpty()) name = ShortName(e);
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        // Paths are joined with '/', so a name containing one would read as a folder and a file.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
            return Fail(QStringLiteral("a FAT folder holds a name that cannot be carried over"), why);
        Found f;
        f.name = name;
        f.folder = e[11] & 0x10;
        // The upper half of the cluster number is used on FAT32 alone.
        f.cluster = U16(e + 26) | (m_bits == 32 ? U16(e + 20) << 16 : 0);
        f.bytes = f.folder ? 0 : U32(e + 28);
        f.modifiedMs = LocalMs(U16(e + 24), U16(e + 22));
        f.attributes = e[11] & 0x27;
        found->push_back(f);
    }
    return true;
}

bool CFatSource::ListBelow(uint32_t cluster, const QString& relative, int depth, std::vector<FolderEntry>* entries,
                           QString* why) {
    if (depth > kFatDeepestFolder)
        return Fail(QStringLiteral("the FAT folders lie deeper than %1 levels").arg(kFatDeepestFolder), why);
    std::vector<Found> found;
    if (!ReadFolder(cluster, &found, why)) return false;
    for (const Found& f : found) {
        const QString path = relative.isEmpty() ? f.name : relative + QLatin1Char('/') + f.name;
        entries->push_back({path, f.folder, int64_t(f.bytes), f.modifiedMs, f.attributes});
        if (f.folder) {
            // Also needed because ReadFolder() takes cluster 0 for the root area.
            if (f.cluster < 2 || f.cluster >= m_clusters + 2)
                return Fail(QStringLiteral("the FAT folder \"%1\" lies outside the volume").arg(path), why);
            if (!ListBelow(f.cluster, path, depth + 1, entries, why)) return false;
        } else {
            m_files[path] = {f.cluster, f.bytes};
        }
    }
    return true;
}

// Clearing the earlier results, m_listedFolders among them, allows a second List(); without that
// its folders would count as listed twice.
bool CFatSource::List(std::vector<FolderEntry>* entries, QString* why) {
    entries->clear();
    m_files.clear();
    m_listedFolders.clear();
    if (!Mount(why) || !ListBelow(m_rootCluster, QString(), 0, entries, why)) return false;
    // A folder's path is a prefix of its contents' paths: sorting puts it first.
    std::sort(entries->begin(), entries->end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.path < b.path; });
    return true;
}

bool CFatSource::Extents(const FolderEntry& entry, std::vector<std::pair<uint64_t, uint64_t>>* extents, QString* why) {
    extents->clear();
    const auto file = m_files.find(entry.path);
    if (file == m_files.end()) return Fail(QStringLiteral("\"%1\" is not in the FAT file system").arg(entry.path), why);
    // The size comes from the listing, not from the caller's entry. An empty file has no chain to
    // follow and gives no extents.
    const uint32_t bytes = file->second.second;
    if (bytes != 0 && !Chain(file->second.first, bytes, extents))
        return Fail(QStringLiteral("the clusters of \"%1\" do not hold its size").arg(entry.path), why);
    return true;
}

// The sink gets the bytes in file order, in pieces of at most 1 MiB, and stops the copy by
// returning false. It is not called for an empty file.
bool CFatSource::Read(const FolderEntry& entry, const ByteSink& sink, QString* why) {
    std::vector<std::pair<uint64_t, uint64_t>> extents;
    if (!Extents(entry, &extents, why)) return false;
    uint64_t bytes = 0;
    for (const auto& extent : extents) bytes += extent.second;
    if (bytes == 0) return true;
    std::vector<char> buffer(size_t(std::min<uint64_t>(kPiece, bytes)));
    for (const auto& [at, length] : extents)
        for (uint64_t done = 0; done < length;) {
            const size_t take = size_t(std::min<uint64_t>(buffer.size(), length - done));
            if (!m_device->ReadAt(at + done, buffer.data(), take))
                return Fail(QStringLiteral("cannot read \"%1\"").arg(entry.path), why);
            if (!sink(buffer.data(), take)) return Fail(QStringLiteral("cannot copy \"%1\"").arg(entry.path), why);
            done += take;
        }
    return true;
}

}  // namespace copyfiles
