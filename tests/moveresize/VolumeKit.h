// File systems with files in them inside a disk image, made and read back by the real tools:
// mkfs.ext4 -d (ext4), mkfs.fat --offset and mcopy (FAT16, FAT32), mkntfs and ntfscp on a
// private file copied into the range (NTFS); files read back with debugfs, mtype and ntfscat;
// checked with e2fsck -f -n, fsck.fat -n and ntfsfix -n.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>

namespace mrtest {

enum class Fs { Ext4, Fat16, Fat32, Ntfs };

struct Volume {
    QString image;
    Fs fs = Fs::Ext4;
    int64_t offset = 0;  // bytes
    int64_t length = 0;  // bytes of the file system
};

using Files = std::map<QString, QByteArray>;  // name in the root folder -> contents

// The devmodel file-system code and a display name.
int CodeOf(Fs fs);
const char* NameOf(Fs fs);
// The peer tools the kind needs; empty when all are installed, else the first one missing.
QString MissingTool(Fs fs);

// Files of pseudo-random bytes that tell their position apart: `count` files sharing `bytes`.
Files SampleFiles(int seed, int count, int64_t bytes);
// Makes the file system over the range and copies the files in; false (and *error) on failure.
bool MakeVolume(const Volume& volume, const Files& files, QString* error);
// SHA-256 of each named file as the file system now holds it (empty when it cannot be read).
std::map<QString, QByteArray> FileHashes(const Volume& volume, const QStringList& names);
std::map<QString, QByteArray> Hashes(const Files& files);
// The checker's complaint; empty when the file system is clean.
QString CheckVolume(const Volume& volume);
// The size the file system says it has (bytes), -1 when unknown.
int64_t FileSystemBytes(const Volume& volume);

// SHA-256 of a byte range of a file.
QByteArray RangeSha(const QString& file, int64_t offset, int64_t length);
// Fills a byte range with bytes that tell their position apart.
bool FillPattern(const QString& file, int64_t offset, int64_t length, uint8_t seed);
// Copies a byte range of an image into a new sparse file.
bool ExtractRange(const QString& image, int64_t offset, int64_t length, const QString& file);

}  // namespace mrtest
