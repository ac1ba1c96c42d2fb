// ImagePeers: what the end-to-end test learns of a disk image from the system's own tools
// (sfdisk, blkid, sgdisk) and a content fingerprint that reads only the image's allocated
// ranges, so that sparse images of many gigabytes compare in moments.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

#include <cstdint>
#include <ostream>

namespace e2e {

struct TableEntry {
    uint64_t start = 0;  // sectors
    uint64_t size = 0;   // sectors
    QString type;
    bool operator==(const TableEntry& other) const {
        return start == other.start && size == other.size && type == other.type;
    }
};
// How a failed comparison shows an entry.
inline void PrintTo(const TableEntry& entry, std::ostream* out) {
    *out << entry.start << "+" << entry.size << " " << entry.type.toStdString();
}

// The partitions `sfdisk --json` lists for an image, in its order; empty when it lists none
// or fails.
QVector<TableEntry> ReadTable(const QString& image);

// A GPT's identities as `sfdisk --json` lists them, as the 16 bytes a GUID is stored in on disk
// and in a boot store: the disk's for index 0, else the index-th partition's (from 1); empty
// when it lists none.
QByteArray GptGuid(const QString& image, int index);

// `blkid -p -o export` at a byte offset of an image: its keys (TYPE, LABEL, ...).
QMap<QString, QString> ProbeAt(const QString& image, uint64_t offset);

// `sgdisk -v` on an image: true when it found no problem.
bool VerifyGpt(const QString& image, QString* output);

// A SHA-256 over the image's size and its non-zero 64 KiB blocks between `from` and `to`
// (bytes; to 0 means the end): equal fingerprints mean equal bytes in that range.
QByteArray Fingerprint(const QString& image, uint64_t from = 0, uint64_t to = 0);

// The NTFS at [offset, offset + length) of an image, copied out into `file` (its holes kept)
// for ntfs-3g's tools, which take no offset; false when it cannot be copied.
bool ExtractRange(const QString& image, uint64_t offset, uint64_t length, const QString& file);
// `ntfscat` of a file of the NTFS in `file`; empty when it fails.
QByteArray NtfsCat(const QString& file, const QString& path);
// `ntfsfix -n` on the NTFS in `file`: true when it finds nothing to repair.
bool NtfsClean(const QString& file, QString* output);
// `mtype` of a file of the FAT at a byte offset of an image; empty when it fails.
QByteArray FatCat(const QString& image, uint64_t offset, const QString& path);
// `fsck.fat -n` on the FAT at [offset, offset + length) of an image (copied out first): true when clean.
bool FatClean(const QString& image, uint64_t offset, uint64_t length, const QString& scratch, QString* output);
// `hivexget` of a value of a hive file (a binary value's bytes); empty when it fails.
QByteArray HivexGet(const QString& hive, const QString& key, const QString& value);

}  // namespace e2e
