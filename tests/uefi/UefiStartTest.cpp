// System disks converted from MBR to GPT start on the emulator's UEFI firmware: the conversion's
// boot files on the EFI system partition are found by the firmware through its fallback path and
// run. The layouts: a FAT system partition before Windows, Setup's NTFS "System Reserved" partition
// (formatted FAT32 by the conversion) of 100 and 500 MiB, and a UEFI disk converted to MBR and
// back (its EFI system partition made anew in the space the first conversion left), and a BIOS disk
// whose Windows partition comes first (its EFI system partition made after it). The installed
// Windows' boot manager is the project's own EFI program (mark-and-power-off.efi), which marks the
// serial log and powers the machine off.
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include <DiskStyleConversion.h>

#include "BootFixture.h"
#include "support/Emulator.h"
#include "support/MissingTool.h"

using namespace bootfixture;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
const char* const kEspGuid = "aaaaaaaa-0000-4000-8000-000000000001";
const char* const kWinGuid = "aaaaaaaa-0000-4000-8000-000000000002";
const char* const kMark = "DISKWRIGHT-UEFI-START-OK";
const char* const kFirmwareCode = "/usr/share/OVMF/OVMF_CODE_4M.fd";
const char* const kFirmwareVars = "/usr/share/OVMF/OVMF_VARS_4M.fd";

// The folder of the running test program, where the build puts the EFI program.
std::string ProgramFolder() {
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
    return self.substr(0, self.rfind('/'));
}

}  // namespace

class UefiStart : public BootFixture {
protected:
    void SetUp() override {
        BootFixture::SetUp();
        m_program = ProgramFolder() + "/mark-and-power-off.efi";
        if (!emulator::OnPath("qemu-system-x86_64")) DW_MISSING_TOOL() << "qemu-system-x86_64 is missing";
        if (!Exists(kFirmwareCode) || !Exists(kFirmwareVars)) DW_MISSING_TOOL() << "OVMF is missing";
        if (!Exists(m_program))
            DW_MISSING_TOOL() << m_program << " is missing (gnu-efi was not found when configuring)";
    }

    // Starts the image on the emulator's UEFI firmware and expects the program to have run.
    void ExpectStartsOnUefi(const std::string& image) {
        // The firmware's variables are a private copy: it starts with no boot entry of its own, so
        // only the removable-media fallback path \EFI\Boot\bootx64.efi can lead it to the program.
        const std::string vars = m_dir + "/OVMF_VARS.fd";
        WriteFile(vars, ReadFile(kFirmwareVars));
        const std::string log = m_dir + "/serial.txt";
        ::unlink(log.c_str());
        const emulator::Run run =
            emulator::RunMachine({"-machine",   "q35",
                                  "-accel",     "tcg",
                                  "-m",         "256",
                                  "-nographic", "-no-reboot",
                                  "-drive",     std::string("if=pflash,format=raw,readonly=on,file=") + kFirmwareCode,
                                  "-drive",     "if=pflash,format=raw,file=" + vars,
                                  "-drive",     "format=raw,file=" + image,
                                  "-serial",    "file:" + log,
                                  "-monitor",   "none",
                                  "-net",       "none"},
                                 m_dir);
        ASSERT_TRUE(run.started) << "qemu-system-x86_64 could not be started";
        const std::string serial = emulator::Text(log);
        std::string table;
        bootfixture::Run({"sgdisk", "-p", image}, &table);
        EXPECT_NE(serial.find(kMark), std::string::npos)
            << "serial log:\n"
            << serial << "\nqemu's errors:\n"
            << emulator::Text(m_dir + "/qemu-err.txt") << "\nthe converted disk:\n"
            << table;
        EXPECT_TRUE(run.endedByItself) << "the machine did not power off within the wait";
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "qemu status " << run.status;
    }

    std::string m_program;
};

TEST_F(UefiStart, MbrSystemDiskConvertedToGptStartsItsBootFilesOnUefiFirmware) {
    // The MBR system disk of the conversion tests: a FAT system partition at 1 MiB and the
    // Windows partition at 9 MiB, both named in the sidecar.
    const std::string image =
        MakeDisk(0, 64 * kMiB,
                 "label: dos\nlabel-id: 0x12345678\nstart=2048, size=16384, type=c, bootable\nstart=18432, size=81920, "
                 "type=7\n",
                 std::string("[Volume@1048576]\nGuid={") + kEspGuid + "}\nSystem=1\n[Volume@9437184]\nGuid={" +
                     kWinGuid + "}\nLetter=C\nBoot=1\n");
    MakeFileSystem(image, "fat", 1 * kMiB, 8 * kMiB);
    MakeFileSystem(image, "ntfs", 9 * kMiB, 40 * kMiB);
    const std::string windows = VolumeFolder(kWinGuid);
    VolumeFolder(kEspGuid);
    MakeWindowsTree(windows, 10, 0,
                    "[ROOT\\Microsoft\\Windows NT\\CurrentVersion]\r\n\"ProductName\"=\"Windows 10 Pro\"\r\n"
                    "\"SystemRoot\"=\"C:\\\\Windows\"\r\n",
                    "[ROOT\\MountedDevices]\r\n");
    WriteFile(windows + "/Windows/Boot/EFI/bootmgfw.efi", ReadFile(m_program));
    PushVolumes();

    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u);
    ExpectStartsOnUefi(image);
}

TEST_F(UefiStart, BiosWindowsDisksAsSetupMakesThemStartOnUefiOnceConvertedToGpt) {
    // Setup's NTFS "System Reserved" partition of 100 MiB and of 500 MiB before C:, formatted
    // FAT32 by the conversion to become the EFI system partition.
    for (const uint64_t systemMiB : {100, 500}) {
        SCOPED_TRACE(std::to_string(systemMiB) + " MiB System Reserved");
        const WindowsDisk d = MakeSetupBiosDisk(systemMiB, true, ReadFile(m_program));
        PushVolumes();
        IManagerItem* disk = LoadDisk(0);
        ASSERT_NE(disk, nullptr);
        ASSERT_EQ(ConvertDiskStyle(disk), 0u) << GetLastConversionRefusalText();
        ExpectStartsOnUefi(d.image);
        bootfixture::Run({"rm", "-rf", m_dir + "/volumes", d.image, d.image + ".ini"});
        ::unlink((m_disks + "/disks.ini").c_str());
        MakeDirs(m_dir + "/volumes");
    }
}

TEST_F(UefiStart, ABiosWindowsDiskWithoutASystemPartitionStartsOnUefiFromOneMadeAfterWindows) {
    // C: first, holding the BIOS boot manager itself: the conversion makes the EFI system
    // partition in the free space after it.
    const WindowsDisk d = MakeWindowsFirstBiosDisk(200, 0, 0, ReadFile(m_program));
    PushVolumes();
    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u) << GetLastConversionRefusalText();
    ExpectStartsOnUefi(d.image);
}

TEST_F(UefiStart, AUefiWindowsDiskConvertedToMbrAndBackStartsOnUefi) {
    // The way back: the conversion to MBR removes the EFI system partition; the conversion to GPT
    // makes a new one in the space it left.
    const WindowsDisk d = MakeSetupUefiDisk(ReadFile(m_program));
    PushVolumes();
    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u) << GetLastConversionRefusalText();
    disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u) << GetLastConversionRefusalText();
    ExpectStartsOnUefi(d.image);
}
