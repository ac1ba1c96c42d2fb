// File systems with files in them, made and checked by the real tools on a byte range of a
// disk image: mkfs.ext4/mke2fs -d, mkfs.fat and mcopy, mkntfs and ntfscp (NTFS on a scratch
// file copied into the range, since mkntfs takes no offset). Their files read back with
// debugfs rdump, mcopy -s and ntfsls/ntfscat, checked with e2fsck -f -n, fsck.fat -n and
// ntfsfix -n, probed with blkid -p. Kinds: "ext2", "ext4", "fat16", "fat32", "ntfs".
#pragma once

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace copytest {

struct ToolResult {
    int exitCode = -1;
    std::string output;  // standard output
    std::string errors;  // standard error
};
ToolResult Run(const QString& program, const QStringList& args, const QByteArray& input = {});
bool HaveTool(const char* program);
// The tools every image test of this folder uses; empty when all are there, else the first
// missing one.
std::string MissingTool();

// Relative path ('/' separated) -> content.
using Files = std::map<std::string, std::string>;
// `count` files of up to maxBytes, some in sub-folders (not for NTFS, whose tool cannot make
// folders), with names that need care (spaces, a leading '-', non-ASCII).
Files SampleFiles(unsigned seed, int count, size_t maxBytes, bool folders);

// A sparse image of `bytes` partitioned by the sfdisk script.
bool MakeImage(const std::string& path, int64_t bytes, const std::string& sfdiskScript);
// A file system of `kind` over [offset, offset + bytes) with the files and the label.
bool MakeFileSystem(const std::string& image, int64_t offset, int64_t bytes, const std::string& kind,
                    const Files& files, const std::string& label, std::string* why);
// Path -> SHA-256 of every file the file system holds, read back by its tools.
std::map<std::string, std::string> FileHashes(const std::string& image, int64_t offset, int64_t bytes,
                                              const std::string& kind);
std::map<std::string, std::string> HashesOf(const Files& files);
// The tool's check of the file system; its report in *report.
bool FileSystemClean(const std::string& image, int64_t offset, int64_t bytes, const std::string& kind,
                     std::string* report);
// The bytes the file system at the offset says it spans (ext superblock, NTFS or FAT boot sector).
int64_t FileSystemBytes(const std::string& image, int64_t offset, const std::string& kind);
// What blkid -p says at the offset ("TYPE", "UUID", "LABEL" ...).
std::map<std::string, std::string> Probe(const std::string& image, int64_t offset);
std::string Sha256(const std::string& image, int64_t offset, int64_t length);
// Bytes written by this process so far (/proc/self/io).
int64_t BytesWritten();
// Blocks of 512 bytes the image file holds.
int64_t AllocatedBlocks(const std::string& image);

}  // namespace copytest
