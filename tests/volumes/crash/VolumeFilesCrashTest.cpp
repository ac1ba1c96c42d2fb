// File changes through the platform's Windows file calls on a FAT32 and an NTFS volume inside a
// disk image, killed at any one of their writes (and after half of one), leave the volume as it
// was before the change in flight or as that change meant to leave it, or a record beside the
// disk from which putting the old bytes back gives the image exactly as it was before that change;
// either way the file system checks clean, the file is never there in part, and the other volume
// is never touched. Each run is a child process (volumes_crash_child) with the write-kill shim.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inplace/InPlaceFixture.h"
#include "platform/DiskTable.h"
#include "platform/WriteRecord.h"
#include "support/ImageBytes.h"
#include "support/KillChild.h"
#include "support/StopShare.h"

using namespace inplacetest;

namespace {

constexpr uint64_t kDisk = 100 * kMiB;
constexpr uint64_t kPartitionSectors = 48 * 2048;

struct Volume {
    const char* name;
    const char* type;  // blkid's word, as CheckFileSystem takes it
    char letter;
    uint64_t start;  // sector
};
const Volume kFat{"Fat", "vfat", 'E', 2048};
const Volume kNtfs{"Ntfs", "ntfs", 'F', 2048 + kPartitionSectors};

struct Case {
    Volume volume;
    const char* command;  // of volumes_crash_child
    const char* target;   // the file the command makes, from the volume's root
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.volume.name << " " << c.command; }

// What a reader of the volume sees: its tree of names, and the target file as "absent", "empty",
// "whole" (the host file's bytes) or "partial" (anything else).
struct View {
    std::string tree;
    std::string target;
    bool operator==(const View& other) const { return tree == other.tree && target == other.target; }
};

std::ostream& operator<<(std::ostream& out, const View& view) { return out << view.target << " in\n" << view.tree; }

// Runs a peer tool quietly; its exit status (-1: it did not end), its standard output in *out.
int Peer(const std::vector<std::string>& argv, QByteArray* out) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    QStringList args;
    for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
    process.start(QString::fromStdString(argv[0]), args);
    if (!process.waitForStarted() || !process.waitForFinished(300000)) return -1;
    *out = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

class VolumeFilesCrash : public InPlaceFixture, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        InPlaceFixture::SetUp();
        std::string missing;
        if (!HaveTools(
                {"sfdisk", "mkfs.fat", "mkntfs", "fsck.fat", "ntfsfix", "mdir", "mtype", "ntfsls", "ntfscat", "dd"},
                &missing))
            DW_MISSING_TOOL() << missing << " is missing";
        ASSERT_NO_FATAL_FAILURE(killtest::FindChildAndShim("volumes_crash_child", &m_child, &m_shim));
        const std::string size = std::to_string(kPartitionSectors);
        m_image = MakeDisk(0, kDisk,
                           "label: dos\nstart=" + std::to_string(kFat.start) + ", size=" + size +
                               ", type=c\nstart=" + std::to_string(kNtfs.start) + ", size=" + size + ", type=7\n");
        ASSERT_NO_FATAL_FAILURE(MakeFileSystem(m_image, "fat32", kFat.start * 512, kPartitionSectors * 512, "BOOT"));
        ASSERT_NO_FATAL_FAILURE(MakeFileSystem(m_image, "ntfs", kNtfs.start * 512, kPartitionSectors * 512, "DATA"));
        std::ofstream(m_image + ".ini") << "[Volume@" << kFat.start * 512 << "]\nLetter=" << kFat.letter << "\n[Volume@"
                                        << kNtfs.start * 512 << "]\nLetter=" << kNtfs.letter << "\n";
        platform::ReloadDiskTable();
        m_host = m_dir + "/host.efi";
        std::vector<char> bytes(200 * 1024);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        std::ofstream(m_host, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        m_hostBytes = QByteArray(bytes.data(), int(bytes.size()));
        m_stages = m_dir + "/stages";
        m_master = m_dir + "/master.img";
        // The folders the operations write into, made through the same calls (run to their end).
        for (const Volume& volume : {kFat, kNtfs}) {
            ASSERT_NO_FATAL_FAILURE(PutBack(""));
            ASSERT_FALSE(RunChild({"prepare", std::string(1, volume.letter)}, 0, false));
            ASSERT_TRUE(Clean(m_image, volume)) << volume.name;
        }
        ASSERT_TRUE(killtest::CopySparse(m_image, m_master));
    }

    // Runs the child on the host file; killAt 0 runs it to its end. True when it was killed.
    bool RunChild(const std::vector<std::string>& args, long killAt, bool torn, long* count = nullptr) {
        std::vector<std::string> all{m_disks, m_stages};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(m_host);
        return killtest::RunKillChild({m_child, all, m_shim, true, m_disks, m_dir + "/count"}, killAt, torn, count);
    }

    // The disks folder as it was before a run: the image from `from` (empty: as it is), no record
    // or anything else a killed run left beside it, and no stage copies.
    void PutBack(const std::string& from) {
        if (!from.empty()) {
            ASSERT_TRUE(killtest::CopySparse(from, m_image));
        }
        for (const auto& entry : std::filesystem::directory_iterator(m_disks)) {
            const std::string name = entry.path().filename().string();
            if (name != "disks.ini" && name != "disk0.img" && name != "disk0.img.ini")
                std::filesystem::remove_all(entry.path());
        }
        std::filesystem::remove_all(m_stages);
        std::filesystem::create_directory(m_stages);
        platform::ReloadDiskTable();
    }

    // The stage copy the child took before its call n, and how many it took: the change in flight.
    std::string Stage(int n) const { return m_stages + "/before-" + std::to_string(n) + ".img"; }
    int Stages() const {
        int n = 0;
        while (std::filesystem::exists(Stage(n + 1))) ++n;
        return n;
    }

    // The volume's bytes as a file of their own (ntfs-3g's tools and the checks take no offset).
    std::string Partition(const std::string& image, const Volume& volume) {
        const std::string part = m_dir + "/view.img";
        ::unlink(part.c_str());
        EXPECT_TRUE(Run({"dd", "if=" + image, "of=" + part, "bs=1M", "iflag=skip_bytes,count_bytes", "conv=sparse",
                         "skip=" + std::to_string(volume.start * 512),
                         "count=" + std::to_string(kPartitionSectors * 512), "status=none"}));
        return part;
    }

    View Look(const std::string& image, const Volume& volume, const std::string& target) {
        View view;
        QByteArray tree, bytes;
        int found = 0;
        if (volume.letter == kFat.letter) {
            const std::string at = image + "@@" + std::to_string(volume.start * 512);
            EXPECT_EQ(Peer({"mdir", "-i", at, "-/", "-b", "::/"}, &tree), 0);
            found = Peer({"mtype", "-i", at, "::" + target}, &bytes);
        } else {
            const std::string part = Partition(image, volume);
            EXPECT_EQ(Peer({"ntfsls", "-f", "-R", "-p", "/", part}, &tree), 0);
            found = Peer({"ntfscat", "-f", part, target}, &bytes);
        }
        view.tree = tree.toStdString();
        view.target = found != 0 ? "absent" : bytes.isEmpty() ? "empty" : bytes == m_hostBytes ? "whole" : "partial";
        return view;
    }

    bool Clean(const std::string& image, const Volume& volume, std::string* report = nullptr) {
        return CheckFileSystem(image, volume.type, volume.start * 512, kPartitionSectors * 512, report);
    }

    // Whether the volume the case does not write holds what it held in the master.
    bool OtherVolumeUntouched(const Volume& written) {
        const Volume& other = written.letter == kFat.letter ? kNtfs : kFat;
        return killtest::SameRange(m_image, m_master, off_t(other.start * 512), off_t(kPartitionSectors * 512));
    }

    std::string m_child, m_shim, m_image, m_master, m_host, m_stages;
    QByteArray m_hostBytes;
};

TEST_P(VolumeFilesCrash, LeavesOldNewOrARecordAtEveryWrite) {
    const Case& c = GetParam();
    const std::vector<std::string> args{c.command, std::string(1, c.volume.letter)};

    // Once to its end: the count of writes, and what a reader sees after each of its changes.
    ASSERT_NO_FATAL_FAILURE(PutBack(m_master));
    long writes = 0;
    ASSERT_FALSE(RunChild(args, 0, false, &writes));
    const int changes = Stages();
    ASSERT_GE(changes, 1);
    std::vector<View> seen;  // seen[i]: after i changes
    for (int i = 1; i <= changes; ++i) seen.push_back(Look(Stage(i), c.volume, c.target));
    seen.push_back(Look(m_image, c.volume, c.target));
    for (int i = 0; i < changes; ++i) EXPECT_FALSE(seen[i] == seen[i + 1]) << "change " << i + 1 << " shows nothing";
    ASSERT_EQ(seen.back().target, "whole") << seen.back();
    std::string report;
    EXPECT_TRUE(Clean(m_image, c.volume, &report)) << report;
    EXPECT_TRUE(platform::FindInterruptedWrites().empty());
    EXPECT_TRUE(OtherVolumeUntouched(c.volume));
    ASSERT_GE(writes, changes);
    std::printf("%s %s: %ld writes in %d changes\n", c.volume.name, c.command, writes, changes);

    for (const bool torn : {false, true}) {
        for (long k = 1; k <= writes; ++k) {
            if (!killtest::TakesStop(k)) continue;
            SCOPED_TRACE(std::string(torn ? "half of write " : "write ") + std::to_string(k) + " of " +
                         std::to_string(writes));
            ASSERT_NO_FATAL_FAILURE(PutBack(m_master));
            EXPECT_TRUE(RunChild(args, k, torn)) << "the run made fewer writes than the first";
            const int inFlight = Stages();
            SCOPED_TRACE("in change " + std::to_string(inFlight) + " of " + std::to_string(changes));
            const std::string before = inFlight > 0 ? Stage(inFlight) : m_master;
            const std::vector<platform::InterruptedWrite> records = platform::FindInterruptedWrites();
            if (!records.empty()) {
                ASSERT_EQ(records.size(), 1u);
                ASSERT_TRUE(platform::RestoreInterruptedWrite(records[0]));
                EXPECT_TRUE(killtest::SameBytes(m_image, before)) << "the record gives the image before the change";
                EXPECT_TRUE(platform::FindInterruptedWrites().empty()) << "the record is gone once put back";
            } else {
                const View view = Look(m_image, c.volume, c.target);
                EXPECT_NE(view.target, "partial");
                const View& old = seen[size_t(std::max(inFlight - 1, 0))];
                const View& meant = seen[size_t(inFlight)];
                EXPECT_TRUE(view == old || view == meant) << "left:\n"
                                                          << view << "before the change:\n"
                                                          << old << "after it:\n"
                                                          << meant;
            }
            EXPECT_TRUE(Clean(m_image, c.volume, &report)) << report;
            EXPECT_TRUE(OtherVolumeUntouched(c.volume));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystemsAndOperations, VolumeFilesCrash,
                         ::testing::Values(Case{kFat, "write", "/EFI/Microsoft/Boot/x.efi"},
                                           Case{kFat, "copy-tree", "/EFI/Vendor/Boot/bootx64.efi"},
                                           Case{kNtfs, "write", "/EFI/Microsoft/Boot/x.efi"},
                                           Case{kNtfs, "copy-tree", "/EFI/Vendor/Boot/bootx64.efi"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = std::string(info.param.volume.name) + "_" + info.param.command;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });
