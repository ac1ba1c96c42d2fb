// libFuzzer target for the readers of the journals and records beside a disk. The first byte
// picks the reader (0: a resize's undo journal, 1: a move journal, 2: a write record, 3: a
// conversion's recovery record); the rest is
// the file, put beside a small disk in a private disks folder. An undo journal's header is given
// that image's device and inode (and its CRC anew), so that its records are what is read. Whatever
// a reader puts back goes to the image, which is cleared after each input. No input may crash a
// reader or make it allocate more than the fuzzer's memory limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CMoveJournal.h"
#include "ConversionRecovery.h"
#include "CUndoJournal.h"
#include "LogWriter.h"
#include "UndoJournalFormat.h"
#include "platform/DiskTable.h"
#include "platform/WriteRecord.h"

namespace {
constexpr off_t kDiskBytes = 1 << 20;
std::string g_folder, g_image;

void RemoveDisk() {
    std::remove(g_image.c_str());
    std::remove((g_folder + "/disks.ini").c_str());
    ::rmdir(g_folder.c_str());
}

void Put(uint8_t* at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CLogWriter::SetLogFile("/dev/null");
    char folder[] = "/tmp/dw-journal-fuzz-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    const std::string disks = folder;
    g_folder = disks;
    std::atexit(RemoveDisk);
    if (FILE* f = std::fopen((disks + "/disks.ini").c_str(), "w")) {
        std::fputs("[Disk0]\nImage=disk0.img\nSectorSize=512\n", f);
        std::fclose(f);
    }
    g_image = disks + "/disk0.img";
    const int fd = ::open(g_image.c_str(), O_CREAT | O_RDWR, 0644);
    if (fd < 0 || ::ftruncate(fd, kDiskBytes) != 0) std::abort();
    ::close(fd);
    platform::SetDisksFolder(disks);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int mode = data[0] % 4;
    std::vector<uint8_t> bytes(data + 1, data + size);
    const int image = ::open(g_image.c_str(), O_RDWR);
    if (image < 0) std::abort();
    static const char* const kSuffix[] = {".resize-undo", ".move-journal", ".write-undo", ".convert-undo"};
    const std::string path = g_image + kSuffix[mode];
    if (mode == 0 && bytes.size() >= DW_UNDO_HEADER_SIZE) {
        struct stat st {};
        ::fstat(image, &st);
        // Known by device and inode (flags 0), so that the records are read whatever the stamp.
        Put(bytes.data() + 28, 0, 4);
        Put(bytes.data() + 32, st.st_dev, 8);
        Put(bytes.data() + 40, st.st_ino, 8);
        Put(bytes.data() + 60, ::crc32(0, bytes.data(), 60), 4);
    }
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    if (mode == 0) {
        panelhost::moveresize::CUndoJournal::PutBack(path, image);
    } else if (mode == 1) {
        panelhost::moveresize::CMoveJournal journal;
        std::vector<uint8_t> segment;
        if (journal.Load(path, image, 512)) journal.SavedSegment(journal.NextSegment(), &segment);
    } else if (mode == 2) {
        for (const platform::InterruptedWrite& write : platform::FindInterruptedWrites())
            platform::RestoreInterruptedWrite(write);
    } else {
        for (const InterruptedConversion& conversion : FindInterruptedConversions())
            RestoreInterruptedConversion(conversion);
    }
    ::unlink(path.c_str());
    if (::ftruncate(image, 0) != 0 || ::ftruncate(image, kDiskBytes) != 0) std::abort();
    ::close(image);
    return 0;
}
