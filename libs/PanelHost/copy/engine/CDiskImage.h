// CDiskImage: one disk of the disk table opened for the copy engine (through the platform's
// one opening call, so that a block device is refused unless the table allows it), with its
// path for the tools and libraries that take an image path and an offset. Writes go to the
// disk directly (O_DIRECT, through a second descriptor of the same open file) wherever the
// offset and length allow it: a clone of many gigabytes does not push everything else out of
// the page cache, and only the bytes written count as written (a small write into a large
// cached page would otherwise dirty, and count, all of it). Anything unaligned goes through
// the cache. The descriptors are closed when the object goes. Not thread-safe; one object per
// job and disk.
#pragma once

#include <cstdint>
#include <string>

namespace copyengine {

class CDiskImage {
public:
    CDiskImage() = default;
    ~CDiskImage();
    CDiskImage(const CDiskImage&) = delete;
    CDiskImage& operator=(const CDiskImage&) = delete;

    // Opens disk `number` of the table; false (and a reason) when the table does not list it
    // or it cannot be opened.
    bool Open(int number, bool forWrite, std::string* why);
    // Opens a private file of the program's (a staged copy beside a disk) as a disk of sectors
    // of `sectorSize`: never through a link, a regular file only; number -1.
    bool OpenFile(const std::string& path, bool forWrite, uint32_t sectorSize, std::string* why);
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    int Number() const { return m_number; }
    const std::string& Path() const { return m_path; }
    uint32_t SectorSize() const { return m_sectorSize; }
    int64_t SizeBytes() const { return m_size; }
    // True for an image file (holes can be punched and found); false for a block device.
    bool IsImageFile() const { return m_imageFile; }

    // Whole reads and writes at a byte offset; false on a short or failed call.
    bool ReadAt(int64_t offset, void* buffer, size_t size) const;
    bool WriteAt(int64_t offset, const void* buffer, size_t size) const;
    // Alignment a buffer handed to WriteAt needs to be written without a copy.
    static constexpr size_t kDirectAlignment = 4096;
    // Makes what was written durable.
    bool Sync() const;

private:
    bool WriteDirect(int64_t offset, const void* buffer, size_t size) const;
    static bool WriteAll(int fd, int64_t offset, const void* buffer, size_t size);

    int m_fd = -1;
    mutable int m_directFd = -1;  // -1: not opened yet; -2: direct writes not possible here
    int m_number = -1;
    std::string m_path;
    uint32_t m_sectorSize = 512;
    int64_t m_size = 0;
    bool m_imageFile = false;
};

}  // namespace copyengine
