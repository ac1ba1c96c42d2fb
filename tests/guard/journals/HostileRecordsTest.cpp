// Every journal and record beside a disk is read as the regular file it must be, within a cap, every
// length bounded by what the file holds: for each reader a table of hostile files in its place (a
// FIFO, a link, a 6 GiB sparse file, garbage after the right magic, a length field far past the
// data) leaves the reader answering at once, allocating no more than a record can need, and the
// file named as what blocks the disk, with its reason; the start's notice names it and moves it
// aside (renamed beside it, the link's target untouched) on a yes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its header is not shipped with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

#include "BlockingFiles.h"
#include "CMoveJournal.h"
#include "CMoveResizeEngine.h"
#include "CMsgBox.h"
#include "CUndoJournal.h"
#include "ConversionRecovery.h"
#include "MoveResizeCodes.h"
#include "UndoJournalFormat.h"
#include "hub/HubTestTree.h"
#include "platform/DiskTable.h"
#include "platform/WriteRecord.h"

using namespace panelhost::moveresize;

namespace {

constexpr uint64_t kDiskBytes = 8ull << 30;  // sparse
constexpr size_t kAllocationLimit = 256u << 20;

#if defined(__SANITIZE_ADDRESS__)
// Any single allocation past the limit ends the test there, before the memory is touched.
void OnMalloc(const volatile void*, size_t size) {
    if (size > kAllocationLimit) {
        std::fprintf(stderr, "allocation of %zu bytes while reading a record\n", size);
        std::abort();
    }
}
void OnFree(const volatile void*) {}
#endif

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint32_t Crc(const uint8_t* data, size_t size) { return uint32_t(::crc32(0, data, uInt(size))); }

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> Garbage(const char* magic) {
    std::vector<uint8_t> bytes(magic, magic + std::strlen(magic));
    uint32_t x = 12345;
    for (int i = 0; i < 64 * 1024; ++i) bytes.push_back(uint8_t((x = x * 1103515245 + 12345) >> 16));
    return bytes;
}

}  // namespace

class HostileRecords : public HubTestTree {
protected:
    void SetUp() override {
        HubTestTree::SetUp();
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("disks"));
        platform::SetDisksFolder(Path("disks").toStdString());
        Write("disks/disks.ini", "[Disk0]\nImage=disk0.img\nSectorSize=512\n");
        m_image = Path("disks/disk0.img").toStdString();
        const int fd = ::open(m_image.c_str(), O_CREAT | O_RDWR, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(kDiskBytes)), 0);
        ::close(fd);
        platform::ReloadDiskTable();
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
#endif
    }
    void TearDown() override {
        platform::SetDisksFolder(std::string());
        HubTestTree::TearDown();
    }

    // A resize-undo header for the whole disk, naming the image's device and inode.
    std::vector<uint8_t> UndoHeader() const {
        struct stat st {};
        EXPECT_EQ(::stat(m_image.c_str(), &st), 0);
        std::vector<uint8_t> out(DW_UNDO_MAGIC, DW_UNDO_MAGIC + 8);
        Put64(out, 0);
        Put64(out, kDiskBytes);
        Put32(out, 4096);
        Put32(out, 0);
        Put64(out, st.st_dev);
        Put64(out, st.st_ino);
        out.resize(60, 0);
        Put32(out, Crc(out.data(), out.size()));
        return out;
    }

    // A write record of the disk with one run of zeros of the given length.
    std::vector<uint8_t> WriteRecordWithZeroRun(uint64_t length) const {
        platform::DiskRecord disk;
        EXPECT_TRUE(platform::FindDisk(0, &disk));
        std::vector<uint8_t> out = {'D', 'W', 'W', 'R', 'E', 'C', '0', '1'};
        Put32(out, 0);
        Put32(out, 512);
        Put64(out, kDiskBytes);
        Put32(out, uint32_t(disk.imagePath.size()));
        out.insert(out.end(), disk.imagePath.begin(), disk.imagePath.end());
        Put32(out, 6);
        out.insert(out.end(), {'F', 'o', 'r', 'm', 'a', 't'});
        Put64(out, 1 << 20);
        Put64(out, length);
        Put32(out, Crc(out.data(), out.size()));
        std::vector<uint8_t> body;
        Put64(body, 1 << 20);
        Put64(body, length);
        body.push_back(1);  // the old bytes were zeros
        Put32(body, 0);
        Put32(out, 0x534E5552);
        Put32(out, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        Put32(out, Crc(body.data(), body.size()));
        return out;
    }

    // A move journal of the disk holding a saved segment whose length field says 2 GiB.
    bool MoveJournalWithHugeSegment(const std::string& path) const {
        const int fd = ::open(m_image.c_str(), O_RDWR);
        CMoveJournal::Plan plan;
        plan.request.diskNumber = 0;
        plan.request.oldStart = 4096;
        plan.request.oldCount = 2048;
        plan.request.newStart = 6144;
        plan.request.newCount = 2048;
        plan.diskBytes = kDiskBytes;
        plan.move = {4096 * 512, 6144 * 512, 2048 * 512, 1 << 20, true};
        CMoveJournal journal;
        const std::vector<uint8_t> data(4096, 7);
        bool ok = fd >= 0 && journal.Create(path, fd, plan, CMoveJournal::kMove) &&
                  journal.SaveSegment(0, data.data(), data.size());
        if (fd >= 0) ::close(fd);
        // The segment's header lies 4096 bytes after the slots, which follow the fixed part.
        const int jf = ::open(path.c_str(), O_RDWR);
        const off_t size = ::lseek(jf, 0, SEEK_END);
        const off_t at = size - off_t(data.size()) - 32;
        uint8_t header[32];
        ok = ok && ::pread(jf, header, 32, at) == 32 && std::memcmp(header, "DWMSEG01", 8) == 0;
        const uint64_t huge = (2ull << 30) - 4096;
        for (int i = 0; i < 8; ++i) header[16 + i] = uint8_t(huge >> (8 * i));
        const uint32_t crc = Crc(header, 28);
        for (int i = 0; i < 4; ++i) header[28 + i] = uint8_t(crc >> (8 * i));
        ok = ok && ::pwrite(jf, header, 32, at) == 32;
        ::close(jf);
        return ok;
    }

    std::string m_image;
};

TEST_F(HostileRecords, EveryReaderRefusesThemAtOnceAndNamesTheFile) {
    const std::string outside = Path("outside.bin").toStdString();
    ASSERT_TRUE(WriteBytes(outside, Garbage("DWMOVEJ1")));
    struct Kind {
        const char* suffix;
        const char* magic;
        std::function<bool(const std::string&)> hugeLength;  // writes a record with a length past its data
        bool hugeLengthTakenUp;                              // ... that is still a record the start takes up
        std::function<bool(const std::string&)> taken;       // whether the kind's reader takes the file
    };
    const Kind kinds[] = {
        {".move-journal", "DWMOVEJ1", [&](const std::string& p) { return MoveJournalWithHugeSegment(p); }, true,
         [&](const std::string& p) {
             const int fd = ::open(m_image.c_str(), O_RDONLY);
             CMoveJournal journal;
             const bool loaded = journal.Load(p, fd, 512);
             std::vector<uint8_t> segment;
             EXPECT_FALSE(loaded && journal.SavedSegment(0, &segment));
             ::close(fd);
             return loaded;
         }},
        {".resize-undo", DW_UNDO_MAGIC,
         [&](const std::string& p) {
             // One record of zeros of 4 GiB: a torn record, the journal's end.
             std::vector<uint8_t> bytes = UndoHeader();
             Put32(bytes, DW_UNDO_ZERO_MAGIC);
             Put32(bytes, 0xFFFFFFF0u);
             Put64(bytes, 0);
             Put32(bytes, 0);
             Put32(bytes, 0);
             return WriteBytes(p, bytes);
         },
         true,
         [&](const std::string& p) {
             const int fd = ::open(m_image.c_str(), O_RDWR);
             int records = -1;
             const bool ok = CUndoJournal::PutBack(p, fd, &records);
             ::close(fd);
             EXPECT_TRUE(!ok || records == 0);
             return ok;
         }},
        {".write-undo", "DWWREC01",
         [&](const std::string& p) { return WriteBytes(p, WriteRecordWithZeroRun(320ull << 20)); }, true,
         [](const std::string&) { return !platform::FindInterruptedWrites().empty(); }},
        {".copy-resume", "[Job]\nKind=CloneDisk\n", nullptr, false, nullptr},
        {".convert-undo", "DWUNDO01", nullptr, false,
         [](const std::string&) { return !FindInterruptedConversions().empty(); }},
        {".group-change", "DWLDMGC1", nullptr, false, nullptr},
    };
    struct Hostile {
        const char* name;
        const char* reason;  // words the reason holds; nullptr: any reason
    };
    const Hostile hostiles[] = {{"FIFO", "not a regular file"},
                                {"link", "link"},
                                {"6 GiB sparse file", nullptr},
                                {"garbage", nullptr},
                                {"length past its data", nullptr}};
    for (const Kind& kind : kinds) {
        for (const Hostile& hostile : hostiles) {
            SCOPED_TRACE(std::string(kind.suffix) + ": " + hostile.name);
            const std::string path = m_image + kind.suffix;
            ::unlink(path.c_str());
            const std::string name = hostile.name;
            bool takenUp = false;
            if (name == "FIFO") {
                ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
            } else if (name == "link") {
                ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
            } else if (name == "6 GiB sparse file") {
                const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
                ASSERT_EQ(::ftruncate(fd, off_t(6ull << 30)), 0);
                ::close(fd);
            } else if (name == "garbage") {
                ASSERT_TRUE(WriteBytes(path, Garbage(kind.magic)));
            } else {
                if (!kind.hugeLength) continue;
                ASSERT_TRUE(kind.hugeLength(path));
                takenUp = kind.hugeLengthTakenUp;
            }
            if (kind.taken) {
                EXPECT_EQ(kind.taken(path), takenUp);
            }
            const std::vector<panelhost::BlockingFile> blocking = panelhost::FindBlockingFiles();
            if (takenUp) {
                EXPECT_TRUE(blocking.empty());
            } else {
                ASSERT_EQ(blocking.size(), 1u);
                EXPECT_EQ(blocking[0].path, path);
                EXPECT_FALSE(blocking[0].reason.isEmpty());
                if (hostile.reason) {
                    EXPECT_TRUE(blocking[0].reason.contains(hostile.reason)) << blocking[0].reason.toStdString();
                }
            }
            ::unlink(path.c_str());
        }
    }
}

// The refusal of a move names the file that blocks the disk and why; the start's notice names it
// too, and a yes moves it aside: renamed beside it, not followed, nothing deleted.
TEST_F(HostileRecords, TheWindowNamesTheBlockingFileAndMovesItAside) {
    const std::string outside = Path("outside.bin").toStdString();
    ASSERT_TRUE(WriteBytes(outside, Garbage("DWMOVEJ1")));
    const std::string journal = m_image + ".move-journal";
    ASSERT_EQ(::symlink(outside.c_str(), journal.c_str()), 0);

    MoveResizeRequest request;
    request.diskNumber = 0;
    request.oldStart = 2048;
    request.oldCount = 2048;
    request.newStart = 8192;
    request.newCount = 2048;
    EXPECT_EQ(CMoveResizeEngine().Run(request), kFailUnfinishedWork);
    const QString detail = panelhost::BlockingDetailOf(0);
    EXPECT_TRUE(detail.contains(QString::fromStdString(journal)) && detail.contains("link")) << detail.toStdString();

    MakeHub();
    CUIPublic::SetBlockingFilesFinder([] {
        std::vector<CUIPublic::BlockingFile> files;
        for (const panelhost::BlockingFile& file : panelhost::FindBlockingFiles())
            files.push_back({file.diskNumber, QString::fromStdString(file.path), file.reason});
        return files;
    });
    for (const int answer : {int(CMsgBox::No), int(CMsgBox::Yes)}) {
        QString asked;
        WidgetKit::SetModalAnswerer([&](QWidget*, const QString& text) {
            asked += text;
            return answer;
        });
        EXPECT_EQ(CUIPublic::OfferBlockedDisks(nullptr), answer == CMsgBox::Yes ? 1 : 0);
        EXPECT_TRUE(asked.contains(QString::fromStdString(journal)) && asked.contains("Disk 0") &&
                    asked.contains("link"))
            << asked.toStdString();
    }
    struct stat st {};
    EXPECT_NE(::lstat(journal.c_str(), &st), 0);
    ASSERT_EQ(::lstat((journal + ".set-aside").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_TRUE(panelhost::FindBlockingFiles().empty());
    CUIPublic::SetBlockingFilesFinder(nullptr);
}

// The temporaries a kill left from a record's or a sidecar's replacement go at the next start (a
// link by such a name as a link, its target kept), and so does a staging folder of the program's own once no change of
// its disk waits to be finished or put back (links inside it as links). A staging folder stays while the disk's write
// record waits, when it is a link or not the program's, and when the start kept the disk as an interrupted change left
// it: then it may hold the only copy of the files, is marked kept and named as blocking the disk.
TEST_F(HostileRecords, LeftoversAreClearedAtStartOnlyOnceNothingNeedsThem) {
    Write("elsewhere/keep", "mine");
    Write("disks/disk0.img.move-journal.tmp-Ab12Cd", "half");
    Write("disks/disk0.img.write-undo.tmp-Xy34Zw", "half");
    ASSERT_EQ(::symlink(Path("elsewhere/keep").toUtf8().constData(), (m_image + ".resize-undo.tmp-Qr56St").c_str()), 0);
    Write("disks/disk0.img.ini.tmp-Ef78Gh", "[Disk]\nMod");
    ASSERT_EQ(::symlink(Path("elsewhere/keep").toUtf8().constData(), (m_image + ".ini.tmp-Ij90Kl").c_str()), 0);
    enum class Left { Own, OwnWhileRecordWaits, Link, Foreign, OwnOfAKeptChange };
    struct Case {
        const char* what;
        Left left;
        bool cleared;
    };
    const Case cases[] = {
        {"own, nothing waits", Left::Own, true},
        {"own, the write record waits", Left::OwnWhileRecordWaits, false},
        {"a link", Left::Link, false},
        {"not the program's", Left::Foreign, false},
        {"own, the disk kept as the change left it", Left::OwnOfAKeptChange, false},  // last: a start keeps it
    };
    struct stat st {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* suffix : {".merge", ".to-ntfs", ".to-esp"}) {
            const QString staging = QString::fromStdString(m_image) + suffix;
            if (c.left == Left::Link) {
                ASSERT_EQ(::symlink(Path("elsewhere").toUtf8().constData(), staging.toUtf8().constData()), 0);
            } else {
                ASSERT_TRUE(QDir().mkpath(staging + "/files/sub"));
                Write(QString("disks/disk0.img%1/files/sub/file").arg(suffix), "staged");
                ASSERT_EQ(::symlink(Path("elsewhere/keep").toUtf8().constData(),
                                    (staging + "/files/escape").toUtf8().constData()),
                          0);
                if (c.left != Left::Foreign) Write(QString("disks/disk0.img%1/.diskwright-staging").arg(suffix), "");
            }
        }
        if (c.left == Left::OwnWhileRecordWaits) Write("disks/disk0.img.write-undo", "a record");
        if (c.left == Left::OwnOfAKeptChange) {
            platform::InterruptedWrite kept;
            kept.diskNumber = 0;
            kept.recordPath = m_image + ".write-undo";
            kept.state = platform::InterruptedWrite::kPartial;
            ASSERT_TRUE(platform::DiscardInterruptedWrite(kept));  // the user's "No" at start
        }
        panelhost::ClearLeftovers();
        std::vector<std::string> named;
        for (const panelhost::BlockingFile& file : panelhost::BlockingFilesOf(0))
            if (file.reason.contains("only copy")) named.push_back(file.path);
        for (const char* suffix : {".merge", ".to-ntfs", ".to-esp"}) {
            const std::string staging = m_image + suffix;
            EXPECT_EQ(::lstat(staging.c_str(), &st) != 0, c.cleared) << suffix;
            if (c.left == Left::Link) {
                EXPECT_TRUE(S_ISLNK(st.st_mode));
            } else if (!c.cleared) {
                EXPECT_TRUE(QFile::exists(QString::fromStdString(staging + "/files/sub/file"))) << suffix;
            }
            const bool kept = c.left == Left::OwnOfAKeptChange;
            EXPECT_EQ(::lstat((staging + "/.diskwright-kept").c_str(), &st) == 0, kept) << suffix;
            EXPECT_EQ(std::count(named.begin(), named.end(), staging), kept ? 1 : 0) << suffix;
            if (c.left == Left::Link)
                ::unlink(staging.c_str());
            else
                QDir(QString::fromStdString(staging)).removeRecursively();
        }
        ::unlink((m_image + ".write-undo").c_str());
        EXPECT_EQ(Read("elsewhere/keep"), "mine");
    }
    for (const char* left : {".move-journal.tmp-Ab12Cd", ".write-undo.tmp-Xy34Zw", ".resize-undo.tmp-Qr56St",
                             ".ini.tmp-Ef78Gh", ".ini.tmp-Ij90Kl"})
        EXPECT_NE(::lstat((m_image + left).c_str(), &st), 0) << left;
    EXPECT_EQ(Read("elsewhere/keep"), "mine");
}
