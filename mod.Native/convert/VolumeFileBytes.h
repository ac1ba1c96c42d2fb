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

// Up to the first 512 bytes of the file at `path`; empty when it cannot be read.
QByteArray FileHead(const std::string& path);

// A registry hive's log by its first sector: empty, all zeros, or beginning as one ("regf",
// "DIRT", "HvLE").
bool IsHiveLog(const QByteArray& head, int64_t bytes);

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
