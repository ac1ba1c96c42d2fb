// What a file of a mounted volume holds, read through the volume's Windows path, so that boot
// files are told apart by their bytes and not by their names.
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

}  // namespace volumebytes
