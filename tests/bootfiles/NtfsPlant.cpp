/*
 * Edits an NTFS volume inside a disk image by two routes: through libntfs-3g on a mount of the
 * given byte range, or, for a broken MFT record, by patching raw bytes with stdio once the volume
 * is unmounted. The public functions share no state: a call that changes something opens the
 * range, mounts it, resolves a path, makes its edit, closes its inodes and then unmounts. Failures
 * are gtest assertions, and a failed ASSERT ends just the function it stands in, so a caller that
 * must stop has to check the test's state itself.
 */
#include "NtfsPlant.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CImageFileRange.h"
#include "writer/device/CNtfsVolume.h"
#include "writer/device/NtfsHeaders.h"

extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/cache.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/reparse.h>
#include <ntfs-3g/unistr.h>
}

namespace ntfsplant {

namespace {

// Where the MFT record of the inode lies in the file system (bytes from its start).
bool RecordPosition(ntfs_volume* volume, uint64_t mftNumber, uint64_t* at) {
    // The record's place within the $MFT's own data, which may be fragmented, so its cluster is
    // looked up and the remainder added back. With 1024-byte records and 4096-byte clusters,
    // record 37 starts at byte 37888: VCN 9, 1024 bytes into that cluster.
    const uint64_t byte = mftNumber * volume->mft_record_size;
    const LCN lcn = ntfs_attr_vcn_to_lcn(volume->mft_na, VCN(byte >> volume->cluster_size_bits));
    // Negative values are the library's codes for holes, unmapped clusters and errors, not places
    // on the volume.
    if (lcn < 0) return false;
    *at = (uint64_t(lcn) << volume->cluster_size_bits) + (byte & (volume->cluster_size - 1));
    return true;
}

// Breaks the record of mft_record_size bytes at the image's byte position, as kind says.
void BreakRecord(const std::string& image, uint64_t position, uint32_t size, Hostile kind) {
    // The record is patched behind the library's back because libntfs-3g renews the update
    // sequence whenever it writes a record, which would undo a deliberate mismatch.
    std::vector<uint8_t> record(size);
    FILE* file = std::fopen(image.c_str(), "r+b");
    ASSERT_NE(file, nullptr) << image;
    ASSERT_EQ(std::fseek(file, long(position), SEEK_SET), 0);
    ASSERT_EQ(std::fread(record.data(), 1, size, file), size);
    // Proves that the computed position really hits a record before anything is overwritten.
    ASSERT_EQ(std::memcmp(record.data(), "FILE", 4), 0) << "an MFT record";
    if (kind == Hostile::BadRecordMagic) {
        std::memcpy(record.data(), "BAAD", 4);
    } else {
        // The update sequence array: its first entry is the number each sector's last two bytes
        // must hold; the second sector's are made to differ from it.
        const uint32_t usa = uint32_t(record[4]) | uint32_t(record[5]) << 8;
        ASSERT_GE(size, 1024u);
        // Holds only for the record as stored on disk; in memory the library has already put the
        // sectors' real last bytes back.
        ASSERT_EQ(std::memcmp(record.data() + 1022, record.data() + usa, 2), 0) << "the sector holds the number";
        // XOR with a nonzero value changes the byte whatever it was, so the mismatch is certain.
        record[1022] ^= 0x5A;
    }
    ASSERT_EQ(std::fseek(file, long(position), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(record.data(), 1, size, file), size);
    ASSERT_EQ(std::fclose(file), 0);
}

}  // namespace

void Plant(const std::string& image, uint64_t offset, uint64_t length, const std::string& path, Hostile kind) {
    if (kind == Hostile::Damaged) return;
    volfs::CImageFileRange device;
    ASSERT_TRUE(device.Open(image, offset, length, true));
    inplace::CNtfsVolume volume;
    ASSERT_TRUE(volume.Mount(&device, true));
    ntfs_create_lru_caches(volume.Volume());  // $Extend's files are found only through it
    ntfs_inode* inode = ntfs_pathname_to_inode(volume.Volume(), nullptr, path.c_str());
    ASSERT_NE(inode, nullptr) << path;
    if (kind == Hostile::BadRecordMagic || kind == Hostile::BrokenUpdateSequence) {
        uint64_t position = 0;
        const bool found = RecordPosition(volume.Volume(), inode->mft_no, &position);
        const uint32_t size = volume.Volume()->mft_record_size;
        // The inode is closed and the volume unmounted before the patch, so no later write by the
        // library can replace the broken record. The position and size are taken beforehand
        // because they need the mounted volume, and the lookup's result is asserted only after the
        // unmount.
        EXPECT_EQ(ntfs_inode_close(inode), 0);
        ASSERT_TRUE(volume.Unmount());
        ASSERT_TRUE(found) << path;
        // RecordPosition counts from the start of the file system, BreakRecord from the start of
        // the image, hence the added offset.
        BreakRecord(image, offset + position, size, kind);
        return;
    }
    if (kind == Hostile::Stream) {
        ntfschar* name = nullptr;
        // Given a null pointer, the library allocates the converted name, which is freed below.
        const int length = ntfs_mbstoucs("Zone.Identifier", &name);
        ASSERT_GT(length, 0);
        const char text[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
        // The stream is created empty and filled through its own handle; the text goes in without
        // its terminating NUL.
        EXPECT_EQ(ntfs_attr_add(inode, AT_DATA, name, u8(length), nullptr, 0), 0) << std::strerror(errno);
        ntfs_attr* stream = ntfs_attr_open(inode, AT_DATA, name, u32(length));
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(ntfs_attr_pwrite(stream, 0, sizeof text - 1, text), s64(sizeof text - 1));
        ntfs_attr_close(stream);
        std::free(name);
    } else if (kind == Hostile::Huge) {
        // Holes well beyond what the file system holds, and beyond what a file read may hold.
        ntfs_attr* data = ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(ntfs_attr_truncate(data, s64(600) << 20), 0) << std::strerror(errno);
        ntfs_attr_close(data);
    } else {
        const std::u16string target = u"\\??\\C:\\Elsewhere";
        // The tag is little-endian, followed by a 16-bit data length, filled in last, and two
        // reserved bytes.
        std::vector<uint8_t> value = {0x0C, 0x00, 0x00, 0xA0, 0, 0, 0, 0};  // IO_REPARSE_TAG_SYMLINK
        auto put16 = [&](uint16_t v) {
            value.push_back(uint8_t(v));
            value.push_back(uint8_t(v >> 8));
        };
        // Substitute and print names (the same), then absolute-link flags and both names.
        const uint16_t bytes = uint16_t(target.size() * 2);
        // Offsets count from the start of the name buffer and lengths leave out the terminators.
        // The target has 16 units, so both lengths are 32 and the print name starts at 34, past
        // the first name's terminator. The last two values are the halves of the 32-bit flags,
        // zero for an absolute link.
        put16(0), put16(bytes), put16(uint16_t(bytes + 2)), put16(bytes), put16(0), put16(0);
        for (char16_t c : target) put16(c);
        put16(0);
        for (char16_t c : target) put16(c);
        put16(0);
        // The length excludes the 8-byte header: 12 bytes of fields and two names of 34 bytes give
        // 80. One byte is enough while the target stays this short.
        value[4] = uint8_t(value.size() - 8);
        EXPECT_EQ(ntfs_set_ntfs_reparse_data(inode, reinterpret_cast<const char*>(value.data()), value.size(), 0), 0)
            << std::strerror(errno);
    }
    EXPECT_EQ(ntfs_inode_close(inode), 0);
    ASSERT_TRUE(volume.Unmount());
}

void PlantFile(const std::string& image, uint64_t offset, uint64_t length, const std::string& folderPath,
               const std::string& name, const std::string& text) {
    ntfschar* wide = nullptr;
    const int wideLength = ntfs_mbstoucs(name.c_str(), &wide);
    // An empty name fails here as well as one that cannot be converted.
    ASSERT_GT(wideLength, 0);
    std::u16string units(size_t(wideLength), u'\0');
    // Brings the library's little-endian units into host order, since the overload called below
    // converts them back itself.
    for (int i = 0; i < wideLength; ++i) units[size_t(i)] = char16_t(le16_to_cpu(wide[i]));
    std::free(wide);
    PlantFile(image, offset, length, folderPath, units, text);
}

void PlantFile(const std::string& image, uint64_t offset, uint64_t length, const std::string& folderPath,
               const std::u16string& name, const std::string& text) {
    volfs::CImageFileRange device;
    ASSERT_TRUE(device.Open(image, offset, length, true));
    inplace::CNtfsVolume volume;
    ASSERT_TRUE(volume.Mount(&device, true));
    ntfs_inode* folder = ntfs_pathname_to_inode(volume.Volume(), nullptr, folderPath.c_str());
    ASSERT_NE(folder, nullptr) << folderPath;
    std::vector<ntfschar> wide;
    // Units are copied one by one without checking surrogate pairs, which is what lets a malformed
    // name through.
    for (char16_t unit : name) wide.push_back(cpu_to_le16(unit));
    // The length is passed in 8 bits, so a name must not exceed 255 units, the NTFS limit.
    ntfs_inode* file = ntfs_create(folder, 0, wide.data(), u8(wide.size()), S_IFREG);
    ASSERT_NE(file, nullptr) << name.size() << " units: " << std::strerror(errno);
    ntfs_attr* data = ntfs_attr_open(file, AT_DATA, AT_UNNAMED, 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(ntfs_attr_pwrite(data, 0, s64(text.size()), text.data()), s64(text.size()));
    ntfs_attr_close(data);
    EXPECT_EQ(ntfs_inode_close(file), 0);
    EXPECT_EQ(ntfs_inode_close(folder), 0);
    ASSERT_TRUE(volume.Unmount());
}

// Only the four bits in the mask 0x27 are replaced, and others passed in are ignored: flags 0x2020
// with bits 0x01 become 0x2001.
void SetAttributes(const std::string& image, uint64_t offset, uint64_t length, const std::string& path, uint32_t bits) {
    volfs::CImageFileRange device;
    ASSERT_TRUE(device.Open(image, offset, length, true));
    inplace::CNtfsVolume volume;
    ASSERT_TRUE(volume.Mount(&device, true));
    ntfs_inode* inode = ntfs_pathname_to_inode(volume.Volume(), nullptr, path.c_str());
    ASSERT_NE(inode, nullptr) << path;
    // The inode's own bits and those its folder's index keeps of it.
    inode->flags = FILE_ATTR_FLAGS((le32_to_cpu(inode->flags) & ~0x27u) | (bits & 0x27u));
    // The first mark gets the MFT record written, the second the copy of the flags in the folder's
    // index; both happen when the inode is closed.
    NInoSetDirty(inode);
    NInoFileNameSetDirty(inode);
    EXPECT_EQ(ntfs_inode_close(inode), 0);
    ASSERT_TRUE(volume.Unmount());
}

}  // namespace ntfsplant
