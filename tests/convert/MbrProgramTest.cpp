// The boot code a conversion writes, run on an emulated x86 in real mode with a small BIOS.
// The MBR program must load the active partition's boot record with the extended read and
// start it at 0000:7C00 with DL = boot drive and DS:SI = the active entry, and print its
// messages otherwise. The NTFS boot record must find BOOTMGR on a real NTFS volume (made with
// mkntfs, the file put in with ntfscp), load it to 2000:0000 and start it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

#include "../support/BootMachine.h"
#include "CommonMbrGptConvertBootImages.h"
#include "../support/MissingTool.h"

namespace {

constexpr uint64_t kSector = 512;
constexpr uint32_t kMarker = 0x0500;
using bootmachine::Machine;
using bootmachine::RunFirstSector;

struct Entry {
    uint8_t boot;
    uint8_t type;
    uint32_t lba;
};

// Runs the program from sector 0 of a disk whose MBR has the given entries; the partition at
// LBA 2048 holds a boot record that stores a marker, DL and SI, then halts.
Machine Boot(const std::vector<Entry>& entries, bool bootSignature = true, bool extensions = true,
             uint8_t drive = 0x80) {
    Machine m;
    m.extensions = extensions;
    m.drive = drive;
    m.disk.assign(4096 * kSector, 0);
    std::memcpy(m.disk.data(), kMbrBootProgram, kMbrBootCodeBytes);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = m.disk.data() + 446 + 16 * i;
        e[0] = entries[i].boot;
        e[4] = entries[i].type;
        std::memcpy(e + 8, &entries[i].lba, 4);
        const uint32_t count = 1000;
        std::memcpy(e + 12, &count, 4);
    }
    m.disk[510] = 0x55;
    m.disk[511] = 0xAA;
    // mov word [0x500], 0xBEEF ; mov [0x502], dl ; mov [0x504], si ; hlt
    const uint8_t record[] = {0xC7, 0x06, 0x00, 0x05, 0xEF, 0xBE, 0x88, 0x16, 0x02, 0x05, 0x89, 0x36, 0x04, 0x05, 0xF4};
    uint8_t* boot = m.disk.data() + 2048 * kSector;
    std::memcpy(boot, record, sizeof record);
    if (bootSignature) {
        boot[510] = 0x55;
        boot[511] = 0xAA;
    }

    uc_engine* uc = RunFirstSector(m, 200000);
    if (!uc) return m;
    uint8_t marker[6] = {};
    uc_mem_read(uc, kMarker, marker, sizeof marker);
    if (marker[0] == 0xEF && marker[1] == 0xBE)
        m.screen +=
            "[started dl=" + std::to_string(marker[2]) + " si=" + std::to_string(marker[4] | marker[5] << 8) + "]";
    uc_close(uc);
    return m;
}

}  // namespace

TEST(MbrBootProgram, FitsInFrontOfTheTable) {
    ASSERT_EQ(kMbrBootProgramSize, 448u);
    for (size_t i = kMbrBootCodeBytes; i < kMbrBootProgramSize; ++i) EXPECT_EQ(kMbrBootProgram[i], 0) << i;
}

TEST(MbrBootProgram, StartsTheActivePartitionsBootRecord) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool bootSignature;
        bool extensions;
        std::string screen;
    };
    const std::string started2 = "[started dl=128 si=" + std::to_string(0x600 + 446 + 16 * 2) + "]";
    const Case cases[] = {
        {"third entry active", {{0, 0x07, 100}, {0, 0x83, 1200}, {0x80, 0x07, 2048}}, true, true, started2},
        {"two active entries", {{0x80, 0x07, 100}, {0x80, 0x07, 2048}}, true, true, "Invalid partition table"},
        {"a broken boot indicator", {{0x12, 0x07, 2048}}, true, true, "Invalid partition table"},
        {"no boot signature", {{0x80, 0x07, 2048}}, false, true, "Missing operating system"},
        {"no extended read", {{0x80, 0x07, 2048}}, true, false, "Error loading operating system"},
        {"a partition past the disk", {{0x80, 0x07, 900000}}, true, true, "Error loading operating system"},
    };
    for (const Case& c : cases) {
        const Machine m = Boot(c.entries, c.bootSignature, c.extensions);
        EXPECT_EQ(m.screen, c.screen) << c.name;
    }
    // Started from a second disk, the boot record gets that disk's number.
    EXPECT_EQ(Boot({{0x80, 0x07, 2048}}, true, true, 0x81).screen,
              "[started dl=129 si=" + std::to_string(0x600 + 446) + "]");
    const Machine none = Boot({{0, 0x07, 2048}});
    EXPECT_EQ(none.bootstrapCalls, 1);
    EXPECT_TRUE(none.screen.empty());
}

namespace {

bool Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Starts the first sector of the volume at sector `first` of the disk at 0000:7C00 with DL =
// drive, as the MBR program would; the boot manager it loads stores a marker and DL, and
// halts. The screen gets "[bootmgr dl=..]" when it ran.
Machine BootVolume(std::vector<uint8_t> disk, uint32_t sectorSize, uint8_t drive, uint64_t first) {
    Machine m;
    m.sectorSize = sectorSize;
    m.drive = drive;
    m.disk = std::move(disk);
    uc_engine* uc = RunFirstSector(m, 2000000, first);
    if (!uc) return m;
    uint8_t marker[3] = {};
    uc_mem_read(uc, kMarker, marker, sizeof marker);
    if (marker[0] == 0x07 && marker[1] == 0xB0) m.screen += "[bootmgr dl=" + std::to_string(marker[2]) + "]";
    // What was loaded, for the caller to compare.
    std::vector<uint8_t> loaded(0x80000);
    uc_mem_read(uc, 0x20000, loaded.data(), loaded.size());
    m.disk.swap(loaded);
    uc_close(uc);
    return m;
}

class NtfsBootRecord : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        if (!Spawn({"mkntfs", "--version"}) && !Spawn({"/sbin/mkntfs", "--version"}))
            DW_MISSING_TOOL() << "mkntfs is missing";
        char tmpl[] = "/tmp/dw-ntfsboot-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override {
        if (!m_dir.empty()) Spawn({"rm", "-rf", m_dir});
    }
    // A disk holding, from sector `first` on, a 64 MiB NTFS volume with the boot record
    // written over its boot sector as a conversion writes it (its hidden sectors = first);
    // with a BOOTMGR of `size` bytes when size is not 0.
    std::vector<uint8_t> Volume(uint32_t sectorSize, size_t size, std::vector<uint8_t>* bootmgr, uint64_t first = 0) {
        const std::string image = m_dir + "/volume.img";
        int fd = ::open(image.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
        EXPECT_EQ(::ftruncate(fd, 64 << 20), 0);
        ::close(fd);
        EXPECT_TRUE(
            Spawn({"mkntfs", "-F", "-Q", "-q", "-s", std::to_string(sectorSize), "-p", std::to_string(first), image}));
        for (int i = 0; i < 3; ++i) {
            // A few neighbours; the root directory's index already lives in B-tree nodes.
            const std::string name = m_dir + "/file" + std::to_string(i);
            std::ofstream(name) << i;
            EXPECT_TRUE(Spawn({"ntfscp", "-f", image, name, "Windows-file-with-a-long-name-" + std::to_string(i)}));
        }
        if (size) {
            // mov word [0x500], 0xB007 ; mov [0x502], dl ; hlt, then bytes that tell their place.
            const uint8_t code[] = {0x31, 0xC0, 0x8E, 0xD8, 0xC7, 0x06, 0x00, 0x05,
                                    0x07, 0xB0, 0x88, 0x16, 0x02, 0x05, 0xF4};
            bootmgr->assign(size, 0);
            for (size_t i = 0; i < size; ++i) (*bootmgr)[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
            std::memcpy(bootmgr->data(), code, sizeof code);
            const std::string file = m_dir + "/bootmgr";
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bootmgr->data()), size);
            EXPECT_TRUE(Spawn({"ntfscp", "-f", image, file, "bootmgr"}));
        }
        std::vector<uint8_t> volume = ReadFile(image);
        EXPECT_EQ(volume.size(), size_t(64) << 20);
        std::memcpy(volume.data(), kNtfsBootRecord, 3);
        std::memcpy(volume.data() + 80, kNtfsBootRecord + 80, kNtfsBootRecordBytes - 80);
        volume.insert(volume.begin(), first * sectorSize, 0);
        return volume;
    }

    std::string m_dir;
};

}  // namespace

TEST_P(NtfsBootRecord, LoadsAndStartsTheBootManager) {
    // From the first disk at its start, and from the second disk inside a partition: the
    // boot manager is read through the drive the BIOS started the record from, and gets it.
    struct Case {
        uint8_t drive;
        uint64_t firstBytes;
    };
    for (const Case c : {Case{0x80, 0}, Case{0x81, 1 << 20}}) {
        SCOPED_TRACE(c.drive);
        const uint64_t first = c.firstBytes / GetParam();
        std::vector<uint8_t> bootmgr;
        Machine m = BootVolume(Volume(GetParam(), 300 * 1024, &bootmgr, first), GetParam(), c.drive, first);
        EXPECT_EQ(m.screen, "[bootmgr dl=" + std::to_string(c.drive) + "]");
        ASSERT_GE(m.disk.size(), bootmgr.size());
        EXPECT_TRUE(std::equal(bootmgr.begin() + 16, bootmgr.end(), m.disk.begin() + 16));
    }
}

TEST_P(NtfsBootRecord, SaysWhenTheBootManagerIsMissing) {
    Machine m = BootVolume(Volume(GetParam(), 0, nullptr), GetParam(), 0x80, 0);
    EXPECT_EQ(m.screen, "\r\nBOOTMGR is missing\r\nPress Ctrl+Alt+Del to restart\r\n");
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, NtfsBootRecord, ::testing::Values(512u, 4096u));
