#include "EspSystemFiles.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "ConversionRecovery.h"
#include "FatFileWriter.h"
#include "FatTable.h"
#include "FileHash.h"
#include "LogWriter.h"
#include "NtfsFileExport.h"
#include "VolumeFileBytes.h"
#include "writer/device/CNtfsVolume.h"
#include "writer/device/CReadOnlyRange.h"
#include "writer/range/CProtectedRange.h"

using copyfiles::FolderEntry;

namespace {

// A copy of a boot sector holds the boot record of a file system: 8 KiB for NTFS, less for FAT.
constexpr int64_t kMostBootSectorCopy = 64 << 10;
// What of a store and its logs tells them apart: a log's base block sector and what follows it.
constexpr int kHiveHead = 1024;

// The partition as it was before the run: what the run overwrote is read from its record. What
// it reads of [keepFrom, keepTo) (relative), where the copy is about to write, the record keeps
// from that read (CConversionJournal::KeepRead): those old bytes are not read a second time.
class CRangeAsBefore : public inplace::IRangeDevice {
public:
    CRangeAsBefore(CConversionJournal& journal, const inplace::PartitionRange& range)
        : m_journal(journal), m_range(range) {}
    void KeepReadsOf(uint64_t from, uint64_t to) {
        m_keepFrom = from;
        m_keepTo = to;
    }
    uint64_t Length() const override { return m_range.length; }
    uint32_t SectorSize() const override { return m_range.sectorSize; }
    bool Writable() const override { return false; }
    bool ReadAt(uint64_t at, void* buffer, size_t size) override {
        if (at > m_range.length || size > m_range.length - at ||
            !m_journal.ReadAsBefore(m_range.offset + at, buffer, size))
            return false;
        const uint64_t from = std::max(at, m_keepFrom), to = std::min(at + size, m_keepTo);
        // Not kept: ProtectContent saves them when the write comes, as ever.
        if (from < to)
            m_journal.KeepRead(m_range.offset + from, static_cast<const uint8_t*>(buffer) + (from - at),
                               size_t(to - from));
        return true;
    }
    bool WriteAt(uint64_t, const void*, size_t) override { return false; }
    bool Flush() override { return true; }

private:
    CConversionJournal& m_journal;
    inplace::PartitionRange m_range;
    uint64_t m_keepFrom = 0, m_keepTo = 0;
};

QString Shown(const QString& path) {
    return QLatin1Char('\\') + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// The file's bytes as the source reads them: its SHA-256, and its first headBytes bytes.
bool ReadSourceFile(copyfiles::IFileSource& source, const FolderEntry& entry, QByteArray* hash, QByteArray* head,
                    int headBytes, QString* why) {
    copyfiles::CFileHash hasher;
    const bool read = source.Read(
        entry,
        [&](const char* data, size_t size) {
            if (head && head->size() < headBytes)
                head->append(data, int(std::min<size_t>(size, size_t(headBytes - head->size()))));
            hasher.Add(data, size);
            return true;
        },
        why);
    *hash = hasher.Hex();
    return read;
}

std::string WindowsPath(const std::string& volume, const char* folder, const QString& relative) {
    return volume + folder + QString(relative).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdString();
}

}  // namespace

std::vector<std::string> EspSortedFiles::RootEntries() const {
    std::vector<std::string> names;
    for (const FolderEntry& e : copiedBack)
        if (!e.path.contains(QLatin1Char('/'))) names.push_back(e.path.toStdString());
    return names;
}

namespace espfiles {

bool SortSystemPartition(const inplace::PartitionRange& range, const std::string& windowsVolume,
                         const QByteArray& storeHash, EspSortedFiles* sorted, std::string* why) {
    *sorted = EspSortedFiles();
    inplace::CReadOnlyRange device;
    inplace::CNtfsVolume ntfs;
    if (!device.Open(range) || !ntfs.Mount(&device, false)) {
        *why = "its NTFS cannot be read";
        return false;
    }
    copyfiles::CNtfsSource source(ntfs.Volume(), true);
    std::vector<FolderEntry> entries;
    QString reason;
    if (!source.List(&entries, &reason)) {
        *why = reason.toStdString();
        return false;
    }
    // The store first: its logs go only with it, each tied to it by its base block.
    QByteArray storeHead;
    bool storeReplaced = false;
    for (const FolderEntry& e : entries) {
        QByteArray hash, head;
        if (e.folder || e.path.toLower() != QLatin1String("boot/bcd") ||
            !ReadSourceFile(source, e, &hash, &head, kHiveHead, &reason))
            continue;
        storeReplaced = !storeHash.isEmpty() && hash == storeHash;
        if (storeReplaced) storeHead = head;
    }
    // Each file: formatted away (replaced, or a copy of one that stays) or copied back.
    std::set<QString> holding;  // folders that hold something
    for (const FolderEntry& e : entries)
        if (const int slash = e.path.lastIndexOf(QLatin1Char('/')); slash > 0) holding.insert(e.path.left(slash));
    std::set<QString> kept;  // what goes back, and the folders above it
    const auto keep = [&kept](const QString& path) {
        for (QString at = path; !at.isEmpty(); at = at.left(std::max(0, int(at.lastIndexOf(QLatin1Char('/'))))))
            kept.insert(at);
    };
    for (const FolderEntry& e : entries) {
        if (e.folder) {
            if (!holding.count(e.path)) keep(e.path);  // held nothing in the first place
            continue;
        }
        const QString lower = e.path.toLower();
        bool replaced = false, copy = false;
        QByteArray hash, head;
        // Read once, with as much of its head as the first question needs.
        const auto read = [&](int headBytes) {
            if (hash.isEmpty() && !ReadSourceFile(source, e, &hash, &head, headBytes, &reason)) hash = "unread";
            return hash;
        };
        if (lower == QLatin1String("bootmgr")) {
            const QByteArray own = volumebytes::FileHash(windowsVolume + "Windows\\Boot\\PCAT\\bootmgr", e.bytes);
            replaced = !own.isEmpty() && own == read(0);
        } else if (lower == QLatin1String("bootsect.bak")) {
            // The whole file, beside as much of the partition's first sectors.
            if (e.bytes > 0 && e.bytes <= kMostBootSectorCopy && read(int(e.bytes)) != "unread") {
                QByteArray own(int(e.bytes), '\0');
                if (!device.ReadAt(0, own.data(), size_t(own.size()))) own.clear();
                replaced = head.size() == e.bytes && volumebytes::IsBootSectorCopy(head, own);
            }
        } else if (lower.startsWith(QLatin1String("boot/"))) {
            const QString below = e.path.mid(5), name = lower.mid(5);
            if (name == QLatin1String("bcd")) {
                // The store that starts this Windows, as the plan judged it: a new one replaces it.
                replaced = storeReplaced && read(0) == storeHash;
            } else if (name == QLatin1String("bcd.log") || name == QLatin1String("bcd.log1") ||
                       name == QLatin1String("bcd.log2")) {
                replaced =
                    storeReplaced && read(kHiveHead) != "unread" && volumebytes::IsLogOfHive(head, e.bytes, storeHead);
            }
            for (const char* folder : {"Windows\\Boot\\PCAT\\", "Windows\\Boot\\"}) {
                if (replaced || copy) break;
                const QByteArray own = volumebytes::FileHash(WindowsPath(windowsVolume, folder, below), e.bytes);
                copy = !own.isEmpty() && own == read(0);
            }
        }
        if (replaced) {
            sorted->replaced.push_back(e.path);
            sorted->replacedBytes += uint64_t(e.bytes);
        } else if (copy) {
            sorted->copies.push_back(e.path);
            sorted->copiesBytes += uint64_t(e.bytes);
        } else {
            keep(e.path);
        }
    }
    for (const FolderEntry& e : entries) {
        if (!kept.count(e.path)) continue;
        sorted->copiedBack.push_back(e);
        if (!e.folder) {
            sorted->copiedBackBytes += uint64_t(e.bytes);
            ++sorted->copiedBackFiles;
        }
    }
    return true;
}

QString ClashWithBootFiles(const EspSortedFiles& sorted) {
    for (const FolderEntry& e : sorted.copiedBack) {
        const QString lower = e.path.toLower();
        const bool folderNeeded = lower == QLatin1String("efi") || lower == QLatin1String("efi/boot") ||
                                  lower == QLatin1String("efi/microsoft") ||
                                  lower == QLatin1String("efi/microsoft/boot");
        if ((folderNeeded && !e.folder) || lower.startsWith(QLatin1String("efi/boot/")) ||
            lower.startsWith(QLatin1String("efi/microsoft/boot/")))
            return Shown(e.path);
    }
    return {};
}

bool CopyBack(CConversionJournal& journal, const inplace::PartitionRange& range, const EspSortedFiles& sorted,
              std::string* why) {
    CRangeAsBefore before(journal, range);
    inplace::CNtfsVolume ntfs;
    if (!ntfs.Mount(&before, false)) {
        *why = "the partition's former NTFS cannot be read from the conversion's record";
        return false;
    }
    copyfiles::CNtfsSource source(ntfs.Volume(), true);
    std::vector<FolderEntry> listed;
    QString reason;
    if (!source.List(&listed, &reason)) {
        *why = reason.toStdString();
        return false;
    }
    // What the plan keeps, as the former file system lists it now.
    std::map<QString, const FolderEntry*> byPath;
    for (const FolderEntry& e : listed) byPath[e.path] = &e;
    std::vector<FolderEntry> entries;
    for (const FolderEntry& planned : sorted.copiedBack) {
        const auto found = byPath.find(planned.path);
        if (found == byPath.end() || found->second->folder != planned.folder || found->second->bytes != planned.bytes) {
            *why = Shown(planned.path).toStdString() + " changed after the conversion was planned";
            return false;
        }
        entries.push_back(*found->second);
    }
    inplace::CProtectedRange target;
    if (!target.Open(range, "Convert to GPT")) {
        *why = "the new EFI system partition cannot be opened for writing";
        return false;
    }
    // The files and folders go into the clusters after the new root folder's, in order: the old
    // bytes read from there are kept as they are read.
    copyfiles::FatLayout layout;
    uint64_t clusters = 0;
    if (copyfiles::ReadFatLayout(target, &layout, &reason) &&
        copyfiles::CheckFatCopy(entries, QString(), layout.clusterBytes, layout.bits == 32, &clusters, &reason))
        before.KeepReadsOf(layout.dataAt,
                           std::min<uint64_t>(range.length, layout.dataAt + (clusters + 1) * layout.clusterBytes));
    reason.clear();
    std::map<QString, QByteArray> read, written;
    // Each file's bytes as read against what reads back, within this run: the fast 128-bit hash.
    bool ok = copyfiles::WriteFolderToFat(target, source, entries, QString(), nullptr, &read, &reason,
                                          copyfiles::FileDigest::kXxh3);
    if (ok && !copyfiles::HashFatFiles(target, entries, QString(), &written, &reason, copyfiles::FileDigest::kXxh3)) {
        reason = QStringLiteral("the copies cannot be read back from the new FAT32: %1").arg(reason);
        ok = false;
    }
    for (auto it = read.begin(); ok && it != read.end(); ++it)
        if (written[it->first] != it->second) {
            reason = QStringLiteral("%1 reads back other bytes than were copied").arg(Shown(it->first));
            ok = false;
        }
    if (!ok) {
        *why = reason.toStdString();
        target.RollBack();
        return false;
    }
    target.Finish();
    return true;
}

}  // namespace espfiles
