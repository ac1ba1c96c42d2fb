// Finds the file system inside a partition of an open disk image with libblkid (probing at
// the partition's offset in the image, never through a loop device; only the file systems the
// model names: FAT, exFAT, NTFS, ext2/3/4, ReFS, BitLocker), and reads used space
// and cluster size from the file system: FAT (FSInfo or the FAT), ext2/3/4 (superblock
// counters), NTFS (its cluster bitmap), exFAT (its allocation bitmap; the label from its
// volume-label entry).
#pragma once

#include <cstdint>
#include <string>

struct blkid_struct_probe;

namespace dm {

struct ProbeResult {
    bool found = false;  // a file system (or other known content) was recognised
    std::string type;    // blkid TYPE ("vfat", "ntfs", "ext4" ...)
    int fsCode = 255;    // devmodel::FileSystemCode; 255 when nothing was found
    std::string name;    // the display name where the code's own reads "Other" ("exFAT"); else empty
    bool hasLabel = false;
    std::string label;          // UTF-8
    int64_t usedBytes = -1;     // -1 when the file system does not tell cheaply
    uint32_t clusterBytes = 0;  // 0 when unknown
    int64_t maximumBytes = 0;   // largest size the file system can grow to; 0 when unknown
};

class FileSystemProbe {
public:
    // fd stays the caller's; sectorSize is the disk's logical sector size.
    FileSystemProbe(int fd, unsigned sectorSize);
    ~FileSystemProbe();
    FileSystemProbe(const FileSystemProbe&) = delete;
    FileSystemProbe& operator=(const FileSystemProbe&) = delete;

    ProbeResult Probe(int64_t offset, int64_t size);

    // File-system code of a blkid TYPE (and VERSION for vfat).
    static int CodeOfType(const std::string& type, const std::string& version);
    // File-system code of a sidecar hint ("NTFS", "FAT32" ...); 255 when unknown.
    static int CodeOfName(const std::string& name);
    // The own name (ProbeResult::name) of a sidecar hint: "exFAT" for "exFAT", else empty.
    static std::string OwnNameOf(const std::string& name);

private:
    bool ReadAt(int64_t offset, void* buffer, size_t size) const;
    void ReadFat(int64_t offset, int64_t size, ProbeResult* result) const;
    void ReadExt(int64_t offset, ProbeResult* result) const;
    void ReadNtfs(int64_t offset, int64_t size, ProbeResult* result) const;
    void ReadExFat(int64_t offset, int64_t size, ProbeResult* result) const;

    int m_fd;
    unsigned m_sectorSize;
    blkid_struct_probe* m_probe;
};

}  // namespace dm
