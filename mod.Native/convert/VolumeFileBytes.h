// What a file of a mounted volume holds, read through the volume's Windows path, so that boot
// files are told apart by their bytes and not by their names; and what a hive's log and a boot
// sector's copy are, by their bytes.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>

namespace volumebytes {

// The SHA-256 (hex) of the file at `path` when it is a plain file of exactly `bytes`; empty when
// there is no such file, it is a folder, a link or another size, or it cannot be read whole.
QByteArray FileHash(const std::string& path, int64_t bytes);

// Up to the first `most` bytes of the file at `path`; empty when it cannot be read.
QByteArray FileHead(const std::string& path, int most = 512);

// Whether the file at `path` is a boot store: a registry hive holding a boot manager's object and
// at least one Windows loader. Any other hive (a copy of another hive under the store's name) is
// none.
bool IsBootStore(const std::string& path);

// Whether the file at `path` is a log of the boot store beside it at `storePath`, by the bytes of
// both (see IsLogOfHive); false when the store is none.
bool IsLogOfBootStore(const std::string& path, int64_t bytes, const std::string& storePath);

// A registry hive by its first sector ("regf").
bool IsHive(const QByteArray& head);

// The SHA-256 (hex) of a plain file of this machine (a private copy); empty when it cannot be read.
QByteArray PlainFileHash(const std::string& localPath);

// Whether a file of `bytes` whose first bytes are `log` (at least 516 of them where it has them)
// is a transaction log of the hive whose first sector is `hive`: empty, or beginning with a log's
// base block (a log's file type, its checksum sound) that repeats the hive's own identity
// (versions, format, root cell, file name and the identifiers Windows keeps there), followed by
// a log entry (new format) or a dirty vector (old format). A first sector of zeros is no log.
bool IsLogOfHive(const QByteArray& log, int64_t bytes, const QByteArray& hive);

// Whether `bytes`, a file's whole content, is a copy of boot sectors: byte for byte the first
// bytes of the partition (`own`, read from it, as long), or whole sectors each of them a boot
// record (a jump, a sector size of 512 to 4096 bytes, the 0x55AA mark), in the sector size the
// first one gives.
bool IsBootSectorCopy(const QByteArray& bytes, const QByteArray& own);

}  // namespace volumebytes
