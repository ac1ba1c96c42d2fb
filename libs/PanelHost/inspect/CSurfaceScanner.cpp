/*
 * Reads a range of a disk on its own thread and records the sectors that fail. run() goes block by
 * block through ReadAll, and Note stores and signals each failure found in the sector-by-sector
 * pass. Only m_stop is atomic; the results are plain members written by the worker, to be read
 * once the thread has finished.
 */
#include "CSurfaceScanner.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "LogWriter.h"
#include "platform/DiskTable.h"

namespace panelhost {

namespace {
constexpr int64_t kBlockBytes = 1 << 20;

// Reads exactly `size` bytes at `offset`, going on after short reads; false on any failure.
bool ReadAll(int fd, uint8_t* buffer, size_t size, int64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, buffer, size, offset);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the image: it counts as a failure, and going on would loop forever.
        if (n <= 0) return false;
        buffer += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}
}  // namespace

CSurfaceScanner::CSurfaceScanner(int diskNumber, int64_t firstSector, int64_t sectors, QObject* parent)
    : QThread(parent), m_diskNumber(diskNumber), m_first(firstSector), m_sectors(sectors) {}

CSurfaceScanner::~CSurfaceScanner() {
    // The thread uses this object's members, so it must have ended before they go.
    Stop();
    wait();
}

void CSurfaceScanner::Note(int64_t first, int64_t count) {
    // Adjoining failures grow one run: 100 then 101 is stored as {100, 2}, while 103 starts
    // another. The signal still carries just the new piece.
    if (!m_bad.isEmpty() && m_bad.last().first + m_bad.last().count == first)
        m_bad.last().count += count;
    else
        m_bad.append({first, count});
    emit sigUnreadable(first, count);
}

void CSurfaceScanner::run() {
    platform::DiskRecord disk;
    const int fd = platform::FindDisk(m_diskNumber, &disk) ? platform::OpenDiskImage(disk, false) : -1;
    m_opened = fd >= 0;
    if (!m_opened) {
        CLogWriter::Log("Surface test: disk %d cannot be opened", m_diskNumber);
        return;
    }
    const int64_t sectorSize = disk.sectorSize ? disk.sectorSize : 512;
    // 2048 sectors of 512 bytes; at least one, should a sector be larger than a block.
    const int64_t perBlock = std::max<int64_t>(1, kBlockBytes / sectorSize);
    std::vector<uint8_t> buffer(size_t(perBlock * sectorSize));
    int64_t done = 0;
    while (done < m_sectors && !m_stop) {
        const int64_t count = std::min(perBlock, m_sectors - done);
        const int64_t sector = m_first + done;
        if (!ReadAll(fd, buffer.data(), size_t(count * sectorSize), sector * sectorSize)) {
            // Which sectors of the block fail.
            for (int64_t i = 0; i < count && !m_stop; ++i)
                if (!ReadAll(fd, buffer.data(), size_t(sectorSize), (sector + i) * sectorSize)) Note(sector + i, 1);
            // Leaves before the block is counted, so a half-searched block is not reported as
            // tried.
            if (m_stop) break;
        }
        done += count;
        emit sigProgress(done);
    }
    ::close(fd);
    // Unreadable sectors count as tried; only an early stop leaves this false.
    m_completed = done >= m_sectors;
}

}  // namespace panelhost
