/*
 * Turns a range of volume bytes into reads on the disks' images. Read checks the range and the
 * layout, then cuts the range into pieces that each lie on one member; ReadPiece maps a piece to a
 * member and an offset by the volume's type, and ReadMember does the bounded read. The descriptors
 * are opened in the constructor and kept until the destructor. ReadPiece relies on Read's checks,
 * since it divides by the chunk size and the member count.
 */
#include "LdmVolumeReader.h"

#include "LdmDiskFiles.h"

#include <unistd.h>

#include <algorithm>
#include <map>

namespace ldm {

namespace {
enum : uint32_t { kSpanned = 3, kStriped = 4, kMirror = 5, kRaid5 = 6, kSimple = 7 };
}  // namespace

VolumeReader::VolumeReader(const ReadVolume& volume, const std::vector<platform::DiskRecord>& disks)
    : m_volume(volume), m_fds(volume.extents.size(), -1) {
    // Members on the same disk share one descriptor. A failed open is remembered too, as a
    // negative value, so the disk is not tried again for its other members.
    std::map<int, int> opened;  // disk number -> descriptor, one per disk
    for (size_t i = 0; i < m_volume.extents.size(); ++i) {
        const int number = m_volume.extents[i].diskNumber;
        if (number < 0) continue;
        auto found = opened.find(number);
        if (found == opened.end()) {
            int fd = -1;
            for (const platform::DiskRecord& disk : disks)
                if (disk.number == number) fd = platform::OpenDiskImage(disk, false);
            found = opened.emplace(number, fd).first;
        }
        m_fds[i] = found->second;
    }
}

VolumeReader::~VolumeReader() {
    // Several members may hold the same descriptor, so duplicates are dropped first; closing one
    // twice could close a descriptor reused elsewhere in the process.
    std::vector<int> fds = m_fds;
    std::sort(fds.begin(), fds.end());
    fds.erase(std::unique(fds.begin(), fds.end()), fds.end());
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

bool VolumeReader::ReadMember(size_t index, int64_t offset, void* buffer, size_t size) const {
    const ReadExtent& extent = m_volume.extents[index];
    // The end is tested by subtraction because offset + size could overflow. The size test before
    // it keeps the difference from going negative.
    if (m_fds[index] < 0 || offset < 0 || int64_t(size) > extent.length || offset > extent.length - int64_t(size))
        return false;
    return PreadAll(m_fds[index], static_cast<uint8_t*>(buffer), size, extent.offset + offset);
}

bool VolumeReader::ReadPiece(int64_t offset, uint8_t* buffer, size_t size) const {
    const size_t members = m_volume.extents.size();
    const int64_t chunk = m_volume.chunk;
    switch (m_volume.type) {
    case kSimple:
    case kSpanned: {
        // The members one after another, in the database's order.
        int64_t start = 0;
        for (size_t i = 0; i < members; ++i) {
            const int64_t length = m_volume.extents[i].length;
            // With members of 100 and 50 bytes, offset 120 passes the first (start becomes 100)
            // and reads the second at 20.
            if (offset < start + length) return ReadMember(i, offset - start, buffer, size);
            start += length;
        }
        return false;
    }
    // Each plex holds the whole volume, so the offset needs no mapping. A plex that is present but
    // fails to read is passed over for the next, just like an absent one.
    case kMirror:
        for (size_t i = 0; i < members; ++i)
            if (ReadMember(i, offset, buffer, size)) return true;
        return false;
    case kStriped: {
        // With a chunk of 100 and 3 members, offset 450 is chunk 4: member 4 % 3 = 1, at 1 * 100 +
        // 50 = 150.
        const int64_t index = offset / chunk;
        const int64_t at = (index / int64_t(members)) * chunk + offset % chunk;
        return ReadMember(size_t(index % int64_t(members)), at, buffer, size);
    }
    case kRaid5: {
        // Left-symmetric: row r keeps its parity on member n-1 - r mod n, and its data chunks
        // on the members that follow it, wrapping round.
        const int64_t n = int64_t(members), index = offset / chunk, row = index / (n - 1);
        // With 4 members and a chunk of 100, offset 450 is data chunk 4 in row 1: parity lies on
        // member 3 - 1 = 2, the data on member (2 + 1 + 1) % 4 = 0, at 150.
        const int64_t parity = (n - 1) - row % n;
        const size_t member = size_t((parity + 1 + index % (n - 1)) % n);
        const int64_t at = row * chunk + offset % chunk;
        // Regeneration is only for a member without a descriptor; a read error on an open one is
        // returned as a failure.
        if (m_fds[member] >= 0) return ReadMember(member, at, buffer, size);
        // The absent member's bytes: the XOR of the same bytes of every other member.
        std::fill(buffer, buffer + size, uint8_t(0));
        std::vector<uint8_t> other(size);
        for (size_t i = 0; i < members; ++i) {
            if (i == member) continue;
            // The XOR needs every other member, parity included, so a second absent member makes
            // the read fail.
            if (!ReadMember(i, at, other.data(), size)) return false;
            for (size_t b = 0; b < size; ++b) buffer[b] ^= other[b];
        }
        return true;
    }
    }
    return false;
}

bool VolumeReader::Read(int64_t offset, void* buffer, size_t size) const {
    const size_t members = m_volume.extents.size();
    const bool chunked = m_volume.type == kStriped || m_volume.type == kRaid5;
    // Besides the range, this rules out the divisors that would be zero below: a chunk size of 0,
    // no members, and n - 1 for RAID-5.
    if (offset < 0 || int64_t(size) > m_volume.size || offset > m_volume.size - int64_t(size) || members == 0 ||
        (chunked && m_volume.chunk <= 0) || (m_volume.type == kRaid5 && members < 3))
        return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        // One piece never crosses a chunk (striped, RAID-5) or a member's end (spanned).
        size_t piece = size;
        if (chunked) {
            // With a chunk of 100, 80 bytes at offset 450 become 50 bytes up to 500 and then 30
            // more from there.
            piece = size_t(std::min<int64_t>(int64_t(size), m_volume.chunk - offset % m_volume.chunk));
        } else if (m_volume.type == kSimple || m_volume.type == kSpanned) {
            int64_t end = 0;
            for (const ReadExtent& e : m_volume.extents)
                if ((end += e.length) > offset) break;
            // The extents together may be shorter than the volume's stated size; an offset beyond
            // their sum has no member to read.
            if (end <= offset) return false;
            piece = size_t(std::min<int64_t>(int64_t(size), end - offset));
        }
        // When a later piece fails, the earlier ones are already in the caller's buffer, so its
        // contents count only when Read returns true.
        if (!ReadPiece(offset, out, piece)) return false;
        out += piece;
        offset += int64_t(piece);
        size -= piece;
    }
    return true;
}

}  // namespace ldm
