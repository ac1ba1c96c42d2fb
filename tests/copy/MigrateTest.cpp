// Migrate OS through its controller and the queue: an MBR system disk (a "System Reserved"
// NTFS partition holding the boot manager and the boot store, and the Windows partition with its
// SYSTEM hive) moved onto another disk. The target's partitions start where the source's did
// not, so the boot store, MountedDevices and the boot sector's hidden sectors all have to follow:
// afterwards the target's boot code runs in the emulated BIOS machine from its MBR through the
// copied boot record to the copied boot manager, the store and MountedDevices inside the target's
// file systems name the copies, the other files are equal, and the source is unchanged.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>

#include <unistd.h>

#include <cstring>

#include "../bootfiles/BootFixture.h"
#include "../bootfiles/NtfsPlant.h"
#include "../operations/ImageFixture.h"
#include "../support/BootMachine.h"
#include "../support/KillChild.h"
#include "../support/WriteRecords.h"
#include "../support/MissingTool.h"
#include "../support/StopShare.h"
#include "../support/VolumeTree.h"
#include "CCopyJobPendingOperation.h"
#include "CCopyJournal.h"
#include "CommonMbrGptConvertBootImages.h"
#include "DiskStyleConversion.h"
#include "FileSystemKit.h"
#include "SystemFileBios.h"
#include "platform/WinFirmware.h"
#include "platform/WinRegistry.h"

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;
constexpr uint32_t kSignature = 0x1234ABCD;
constexpr int64_t kSystemOffset = 4 * kMiB, kSystemBytes = 16 * kMiB;
constexpr int64_t kWindowsOffset = 24 * kMiB, kWindowsBytes = 64 * kMiB;
const char* const kSystemGuid = "11111111-2222-4333-8444-000000000001";
const char* const kWindowsGuid = "11111111-2222-4333-8444-000000000002";
const char* const kBootManager = "\\Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements\\11000001";
const char* const kLoader = "\\Objects\\{5028d455-c75e-11e3-afd4-977265cb29a6}\\Elements\\11000001";
const char* const kStorePath = "Boot/BCD";
const char* const kHivePath = "Windows/System32/config/SYSTEM";

std::string S(const QString& text) { return text.toStdString(); }

std::vector<uint8_t> MbrForm(uint32_t signature, uint64_t offset) {
    std::vector<uint8_t> v(12);
    std::memcpy(v.data(), &signature, 4);
    std::memcpy(v.data() + 4, &offset, 8);
    return v;
}

std::vector<uint8_t> GptForm(const std::string& partitionGuid) {
    std::vector<uint8_t> v = {'D', 'M', 'I', 'O', ':', 'I', 'D', ':'};
    const std::vector<uint8_t> guid = bootfixture::GuidBytes(partitionGuid);
    v.insert(v.end(), guid.begin(), guid.end());
    return v;
}

int StyleOf(IManagerItem* disk) {
    auto* type = disk ? InterfaceCast<IDiskDeviceType>(disk) : nullptr;
    return type ? type->GetDiskType() : 0;
}

uint64_t Le64(const std::vector<uint8_t>& v, size_t at) {
    uint64_t value = 0;
    if (at + 8 <= v.size()) std::memcpy(&value, v.data() + at, 8);
    return value;
}

// The job a queued Migrate OS holds. The operation's class is the library's own, its type
// information not exported: the sanitizer's check of the cast, which needs it, is left out.
__attribute__((no_sanitize("vptr"))) copyengine::CopyJob JobOf(IPendingOperation* pending) {
    return static_cast<panelhost::CCopyJobPendingOperation*>(pending)->Job();
}

// A boot manager that marks that it ran: mov word [0x500], 0xB007 ; mov [0x502], dl ; hlt.
std::string MarkingBootManager() {
    const uint8_t code[] = {0x31, 0xC0, 0x8E, 0xD8, 0xC7, 0x06, 0x00, 0x05, 0x07, 0xB0, 0x88, 0x16, 0x02, 0x05, 0xF4};
    std::string bytes(64 * 1024, '\x5A');
    std::memcpy(bytes.data(), code, sizeof code);
    return bytes;
}
}  // namespace

class MigrateImages : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
        if (!copytest::HaveTool("hivexget")) DW_MISSING_TOOL() << "hivexget is missing";
    }

    // A fresh folder of this test's own, outside the disks folder.
    std::string NewFolder(const std::string& name) const {
        const std::string folder = S(m_dir.path()) + "/" + name;
        bootfixture::MakeDirs(folder);
        return folder;
    }

    // The file at `path` inside the file system at that range of an image, read out of it by the
    // volume code into a folder of its own; its path there.
    std::string FileInside(const QString& image, int64_t offset, int64_t bytes, const std::string& path,
                           const std::string& name) const {
        const std::string folder = S(m_dir.path()) + "/pulled-" + name;
        std::string why;
        EXPECT_TRUE(dwtest::PullTree(S(image), uint64_t(offset), uint64_t(bytes), folder, &why)) << why;
        return folder + "/" + path;
    }

    // The MBR system disk "system.img" (96 MiB): "System Reserved" with the boot manager and the
    // store, and Windows with its SYSTEM hive, both named by the source's signature and offsets.
    // `garbage`: a file (kStorePath or kHivePath) written as bytes that are no hive; `leftOut`:
    // one not written at all.
    void MakeSourceSystemDisk(const char* garbage = nullptr, const char* leftOut = nullptr) {
        source = MakeImage("system.img", 96,
                           "label: dos\nlabel-id: 0x1234ABCD\nstart=8192, size=32768, type=7, bootable\n"
                           "start=49152, size=131072, type=7\n");
        std::string why;
        ASSERT_TRUE(copytest::MakeFileSystem(S(source), kSystemOffset, kSystemBytes, "ntfs",
                                             {{"bootmgr", MarkingBootManager()}}, "System Reserved", &why))
            << why;
        windowsFiles = copytest::SampleFiles(5, 10, 500 * 1024, false);
        ASSERT_TRUE(
            copytest::MakeFileSystem(S(source), kWindowsOffset, kWindowsBytes, "ntfs", windowsFiles, "Windows", &why))
            << why;
        {
            // The system partition's boot record: the program's NTFS boot code over its boot sector.
            QFile image(source);
            ASSERT_TRUE(image.open(QIODevice::ReadWrite));
            ASSERT_TRUE(image.seek(kSystemOffset));
            QByteArray record = image.read(8192);
            std::memcpy(record.data(), kNtfsBootRecord, 3);
            std::memcpy(record.data() + 80, kNtfsBootRecord + 80, kNtfsBootRecordBytes - 80);
            ASSERT_TRUE(image.seek(kSystemOffset));
            ASSERT_EQ(image.write(record), 8192);
            // Its backup in the volume's last sector, as Windows keeps it.
            ASSERT_TRUE(image.seek(kSystemOffset + kSystemBytes - 512));
            ASSERT_EQ(image.write(record.left(512)), 512);
        }
        bootfixture::WriteText(S(source) + ".ini", std::string("[Volume@4194304]\nGuid={") + kSystemGuid +
                                                       "}\nSystem=1\n[Volume@25165824]\nGuid={" + kWindowsGuid +
                                                       "}\nBoot=1\nLetter=C\n");
        // The boot store names both partitions by the source's signature and their offsets.
        store = bootfixture::ReadFile(bootfixture::TemplatePath("bios_win10"));
        ASSERT_FALSE(store.empty());
        CGenBIOSSystemFile::ReplaceMbrDeviceData(store.data(), store.size(), 0x100000, 0xAE3CDCE8, kSystemOffset,
                                                 kSignature);
        CGenBIOSSystemFile::ReplaceMbrDeviceData(store.data(), store.size(), 0x6500000, 0xAE3CDCE8, kWindowsOffset,
                                                 kSignature);
        const std::string systemTree = NewFolder("system-tree");
        bootfixture::MakeDirs(systemTree + "/Boot");
        const std::vector<uint8_t> junk(20000, 0xA5);
        if (leftOut != kStorePath)
            bootfixture::WriteFile(systemTree + "/" + kStorePath, garbage == kStorePath ? junk : store);
        const std::string windowsTree = NewFolder("windows-tree");
        bootfixture::MakeDirs(windowsTree + "/Windows/System32/config");
        bootfixture::MakeHive(windowsTree + "/" + kHivePath,
                              "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" +
                                  bootfixture::RegHex(MbrForm(kSignature, kWindowsOffset)) + "\r\n\"\\\\??\\\\Volume{" +
                                  kSystemGuid + "}\"=" + bootfixture::RegHex(MbrForm(kSignature, kSystemOffset)) +
                                  "\r\n\"\\\\DosDevices\\\\D:\"=" + bootfixture::RegHex(MbrForm(0x55555555, kMiB)) +
                                  "\r\n");
        hive = bootfixture::ReadFile(windowsTree + "/" + kHivePath);
        ASSERT_FALSE(hive.empty());
        if (garbage == kHivePath) bootfixture::WriteFile(windowsTree + "/" + kHivePath, junk);
        if (leftOut == kHivePath) ::unlink((windowsTree + "/" + kHivePath).c_str());
        ASSERT_TRUE(dwtest::PushTree(systemTree, S(source), kSystemOffset, kSystemBytes, &why)) << why;
        ASSERT_TRUE(dwtest::PushTree(windowsTree, S(source), kWindowsOffset, kWindowsBytes, &why)) << why;
    }

    QString source;
    copytest::Files windowsFiles;
    std::vector<uint8_t> store, hive;
};

TEST_F(MigrateImages, MbrSystemDiskBootsFromItsNewDisk) {
    MakeSourceSystemDisk();
    ASSERT_FALSE(HasFatalFailure());
    const QString target = MakeImage("new.img", 96, "label: dos\nstart=2048, size=20480, type=83\n");
    UseDisks({source, target});
    const std::string sourceBefore = copytest::Sha256(S(source), 0, 96 * kMiB);

    AnswerWith({{"migrateTarget", 1}});
    ASSERT_EQ(AddOperation("CMigrateOSController", nullptr), 0);
    CDiskPartInfo predicted;
    GetDiskPartInfo(predicted, Disk(1), false);
    ASSERT_EQ(predicted.partitions.size(), 2);
    EXPECT_EQ(predicted.partitions[0].startSector, 2048);
    EXPECT_EQ(predicted.partitions[0].size, kSystemBytes);
    EXPECT_TRUE(predicted.partitions[0].active);
    EXPECT_EQ(predicted.partitions[1].startSector, 2048 + kSystemBytes / 512);
    EXPECT_EQ(predicted.partitions[1].size, kWindowsBytes);

    AnswerWith({});
    AddOperation("CApplyChangesController", nullptr);
    const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
    ASSERT_EQ(report.result, 0);
    EXPECT_TRUE(report.differences.isEmpty()) << S(report.differences);

    // The target: the two partitions laid from 1 MiB on, the first active, a signature of its own.
    const int64_t newSystem = kMiB, newWindows = kMiB + kSystemBytes;
    const std::vector<uint8_t> disk = bootfixture::ReadFile(S(target));
    ASSERT_EQ(disk.size(), size_t(96 * kMiB));
    uint32_t signature = 0;
    std::memcpy(&signature, disk.data() + 440, 4);
    EXPECT_NE(signature, kSignature);
    EXPECT_NE(signature, 0u);
    EXPECT_EQ(0, std::memcmp(disk.data(), kMbrBootProgram, kMbrBootCodeBytes));

    // Its boot code runs: the MBR program starts the copied boot record, which finds the copied
    // boot manager through the hidden sectors of its new place.
    bootmachine::Machine machine;
    machine.disk = disk;
    uc_engine* uc = bootmachine::RunFirstSector(machine, 5000000);
    ASSERT_NE(uc, nullptr);
    uint8_t marker[3] = {};
    uc_mem_read(uc, 0x500, marker, sizeof marker);
    uc_close(uc);
    EXPECT_EQ(marker[0], 0x07);
    EXPECT_EQ(marker[1], 0xB0) << machine.screen;
    EXPECT_EQ(marker[2], 0x80);

    // The store on the target's system volume and MountedDevices in its Windows volume, as
    // their file systems hold them, name the copies.
    const std::string newStore = FileInside(target, newSystem, kSystemBytes, kStorePath, "new-system");
    ASSERT_TRUE(bootfixture::Exists(newStore));
    const auto bootDevice = bootfixture::HivexGetBytes(newStore, kBootManager, "Element");
    ASSERT_GE(bootDevice.size(), 0x3Cu);
    EXPECT_EQ(Le64(bootDevice, 0x20), uint64_t(newSystem));
    EXPECT_EQ(uint32_t(Le64(bootDevice, 0x38)), signature);
    const auto loaderDevice = bootfixture::HivexGetBytes(newStore, kLoader, "Element");
    EXPECT_EQ(Le64(loaderDevice, 0x20), uint64_t(newWindows));
    EXPECT_EQ(uint32_t(Le64(loaderDevice, 0x38)), signature);
    const std::string newHive = FileInside(target, newWindows, kWindowsBytes, kHivePath, "new-windows");
    ASSERT_TRUE(bootfixture::Exists(newHive));
    EXPECT_EQ(bootfixture::HivexGetBytes(newHive, "\\MountedDevices", "\\DosDevices\\C:"),
              MbrForm(signature, newWindows));
    EXPECT_EQ(bootfixture::HivexGetBytes(newHive, "\\MountedDevices", std::string("\\??\\Volume{") + kSystemGuid + "}"),
              MbrForm(signature, newSystem));
    EXPECT_EQ(bootfixture::HivexGetBytes(newHive, "\\MountedDevices", "\\DosDevices\\D:"), MbrForm(0x55555555, kMiB));

    // The files: the outside tools read the rewritten store and hive as the volume code does,
    // and every other file as it was. The source is untouched, its store and hive too.
    std::string check;
    EXPECT_TRUE(copytest::FileSystemClean(S(target), newWindows, kWindowsBytes, "ntfs", &check)) << check;
    EXPECT_TRUE(copytest::FileSystemClean(S(target), newSystem, kSystemBytes, "ntfs", &check)) << check;
    auto windowsHashes = copytest::FileHashes(S(target), newWindows, kWindowsBytes, "ntfs");
    EXPECT_EQ(windowsHashes[kHivePath], copytest::Sha256(newHive, 0, 64 * kMiB));
    windowsHashes.erase(kHivePath);
    EXPECT_EQ(windowsHashes, copytest::HashesOf(windowsFiles));
    auto systemHashes = copytest::FileHashes(S(target), newSystem, kSystemBytes, "ntfs");
    EXPECT_EQ(systemHashes[kStorePath], copytest::Sha256(newStore, 0, 64 * kMiB));
    systemHashes.erase(kStorePath);
    EXPECT_EQ(systemHashes, copytest::HashesOf({{"bootmgr", MarkingBootManager()}}));
    EXPECT_EQ(copytest::Sha256(S(source), 0, 96 * kMiB), sourceBefore);
    EXPECT_EQ(bootfixture::ReadFile(FileInside(source, kWindowsOffset, kWindowsBytes, kHivePath, "old-windows")), hive);
    EXPECT_EQ(bootfixture::ReadFile(FileInside(source, kSystemOffset, kSystemBytes, kStorePath, "old-system")), store);
}

// A GPT system disk (an EFI system partition holding the boot store, Windows with its SYSTEM
// hive, and a data partition after them, which stays behind) migrated onto an empty disk: one
// made GPT, whose Windows names its partitions by their GUIDs, and one this program turned from
// MBR, whose Windows still names them in MBR form (the signature its protective MBR kept and their
// offsets). Either way the copy's MountedDevices name the copies by the target's partition GUIDs,
// the values of the data partition and of another disk stay as they were, the program (with the
// target alone) lists the copy's Windows as C:, and the migration leaves the source as it was.
TEST_F(MigrateImages, AGptSystemDiskMovesWithMountedDevicesNamingTheCopies) {
    constexpr int64_t kEspOffset = kMiB, kEspBytes = 16 * kMiB;
    constexpr int64_t kWinOffset = 17 * kMiB, kWinBytes = 64 * kMiB;
    constexpr int64_t kDataOffset = 81 * kMiB, kDataBytes = 16 * kMiB;
    const char* const kDataGuid = "11111111-2222-4333-8444-000000000003";
    const std::string kEspStore = "EFI/Microsoft/Boot/BCD";
    // The conversion's firmware boot entry and registry go to this test's own folder.
    const std::string registry = NewFolder("registry");
    platform::SetRegistryFolder(registry);
    platform::SetFirmwareFolder(registry + "/firmware");
    SetConversionWaits(ConversionWaits::None());
    struct Restore {
        ~Restore() {
            platform::SetFirmwareFolder("");
            platform::SetRegistryFolder("");
        }
    } restore;

    const struct {
        const char* what;
        bool converted;  // made MBR, then turned to GPT through the queue
    } cases[] = {
        {"a disk made GPT", false},
        {"a disk this program turned from MBR to GPT", true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(++row);
        const QString name = QString::fromStdString("gpt-system-" + tag + ".img");
        const QString source =
            c.converted
                ? MakeImage(name, 128,
                            "label: dos\nlabel-id: 0x1234ABCD\nstart=2048, size=32768, type=c, bootable\n"
                            "start=34816, size=131072, type=7\nstart=165888, size=32768, type=7\n")
                : MakeImage(
                      name, 128,
                      QByteArray("label: gpt\nstart=2048, size=32768, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, "
                                 "uuid=") +
                          kSystemGuid + "\nstart=34816, size=131072, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=" +
                          kWindowsGuid +
                          "\nstart=165888, size=32768, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=" + kDataGuid +
                          "\n");
        std::string why;
        ASSERT_TRUE(copytest::MakeFileSystem(S(source), kEspOffset, kEspBytes, "fat16", {}, "SYSTEM", &why)) << why;
        ASSERT_TRUE(copytest::MakeFileSystem(S(source), kWinOffset, kWinBytes, "ntfs", {}, "Windows", &why)) << why;
        ASSERT_TRUE(copytest::MakeFileSystem(S(source), kDataOffset, kDataBytes, "fat16", {}, "DATA", &why)) << why;
        bootfixture::WriteText(S(source) + ".ini", std::string("[Volume@1048576]\nGuid={") + kSystemGuid +
                                                       "}\nSystem=1\n[Volume@17825792]\nGuid={" + kWindowsGuid +
                                                       "}\nBoot=1\nLetter=C\n[Volume@84934656]\nGuid={" + kDataGuid +
                                                       "}\n");
        // The system partition's boot files: BIOS ones on the MBR disk, UEFI ones on the GPT disk.
        const std::string systemTree = NewFolder("gpt-system-tree-" + tag);
        if (c.converted) {
            bootfixture::MakeDirs(systemTree + "/Boot");
            std::vector<uint8_t> biosStore = bootfixture::ReadFile(bootfixture::TemplatePath("bios_win10"));
            CGenBIOSSystemFile::ReplaceMbrDeviceData(biosStore.data(), biosStore.size(), 0x100000, 0xAE3CDCE8,
                                                     kEspOffset, kSignature);
            CGenBIOSSystemFile::ReplaceMbrDeviceData(biosStore.data(), biosStore.size(), 0x6500000, 0xAE3CDCE8,
                                                     kWinOffset, kSignature);
            bootfixture::WriteFile(systemTree + "/" + kStorePath, biosStore);
            bootfixture::WriteText(systemTree + "/bootmgr", "boot manager");
        } else {
            bootfixture::MakeDirs(systemTree + "/EFI/Microsoft/Boot");
            bootfixture::MakeDirs(systemTree + "/EFI/Boot");
            bootfixture::WriteFile(systemTree + "/" + kEspStore,
                                   bootfixture::ReadFile(bootfixture::TemplatePath("uefi_win10")));
            bootfixture::WriteText(systemTree + "/EFI/Boot/bootx64.efi", "boot manager");
        }
        // Windows: what a conversion reads of it (its version, boot files and product), and
        // MountedDevices naming C:, the system volume and the data partition in the disk's form,
        // and D: on another disk.
        const std::string windowsTree = NewFolder("gpt-windows-tree-" + tag);
        for (const char* folder : {"/Windows/System32/config", "/Windows/Boot/EFI", "/Windows/Boot/PCAT"})
            bootfixture::MakeDirs(windowsTree + folder);
        bootfixture::WritePe(windowsTree + "/Windows/System32/ntdll.dll", 0x8664, 0x22, 0x20B, 10, 0);
        for (const char* file : {"/Windows/Boot/EFI/bootmgfw.efi", "/Windows/Boot/PCAT/bootmgr"})
            bootfixture::WriteText(windowsTree + file, std::string("content of ") + file);
        bootfixture::MakeHive(windowsTree + "/Windows/System32/config/SOFTWARE",
                              "[ROOT\\Microsoft\\Windows NT\\CurrentVersion]\r\n\"ProductName\"=\"Windows 10 Pro\"\r\n"
                              "\"SystemRoot\"=\"C:\\\\Windows\"\r\n");
        const auto named = [&](int64_t offset, const char* guid) {
            return c.converted ? MbrForm(kSignature, offset) : GptForm(guid);
        };
        const std::string systemValue = std::string("\\??\\Volume{") + kSystemGuid + "}";
        const std::vector<uint8_t> dataValue = named(kDataOffset, kDataGuid), otherDisk = MbrForm(0x55555555, kMiB);
        bootfixture::MakeHive(windowsTree + "/" + kHivePath,
                              "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" +
                                  bootfixture::RegHex(named(kWinOffset, kWindowsGuid)) + "\r\n\"\\\\??\\\\Volume{" +
                                  kSystemGuid + "}\"=" + bootfixture::RegHex(named(kEspOffset, kSystemGuid)) +
                                  "\r\n\"\\\\DosDevices\\\\E:\"=" + bootfixture::RegHex(dataValue) +
                                  "\r\n\"\\\\DosDevices\\\\D:\"=" + bootfixture::RegHex(otherDisk) + "\r\n");
        ASSERT_TRUE(dwtest::PushTree(systemTree, S(source), kEspOffset, kEspBytes, &why)) << why;
        ASSERT_TRUE(dwtest::PushTree(windowsTree, S(source), kWinOffset, kWinBytes, &why)) << why;

        if (c.converted) {
            UseDisks({source});
            AnswerWith({});
            ASSERT_EQ(AddOperation("08_CConvMBR2GPTController", Disk(0)), 0) << GetLastConversionRefusalText();
            AddOperation("CApplyChangesController", nullptr);
            const PanelHost::ApplyReport converted = PanelHost::LastApplyReport();
            ASSERT_EQ(converted.result, 0) << S(converted.reason);
            // What the conversion leaves: GPT with the partitions in place, the old signature in
            // the protective MBR, and MountedDevices in MBR form still.
            const QJsonArray parts = SfdiskPartitions(source);
            ASSERT_EQ(parts.size(), 3);
            ASSERT_EQ(parts[1].toObject().value("start").toInt(), kWinOffset / 512);
            ASSERT_EQ(parts[2].toObject().value("start").toInt(), kDataOffset / 512);
            const std::vector<uint8_t> head = bootfixture::ReadHead(S(source), 512);
            ASSERT_EQ(head.size(), 512u);
            uint32_t kept = 0;
            std::memcpy(&kept, head.data() + 440, 4);
            ASSERT_EQ(kept, kSignature);
            ASSERT_EQ(head[446 + 4], 0xEE);
            const std::string convertedHive =
                FileInside(source, kWinOffset, kWinBytes, kHivePath, "converted-windows-" + tag);
            ASSERT_EQ(bootfixture::HivexGetBytes(convertedHive, "\\MountedDevices", "\\DosDevices\\C:"),
                      MbrForm(kSignature, kWinOffset));
        }

        const QString target = MakeImage(QString::fromStdString("gpt-new-" + tag + ".img"), 128, "label: gpt\n");
        UseDisks({source, target});
        const std::string sourceBefore = copytest::Sha256(S(source), 0, 128 * kMiB);
        AnswerWith({{"migrateTarget", 1}});
        ASSERT_EQ(AddOperation("CMigrateOSController", nullptr), 0);
        AnswerWith({});
        AddOperation("CApplyChangesController", nullptr);
        const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
        ASSERT_EQ(report.result, 0) << S(report.reason);
        EXPECT_TRUE(report.differences.isEmpty()) << S(report.differences);
        EXPECT_EQ(copytest::Sha256(S(source), 0, 128 * kMiB), sourceBefore);

        // The target: GPT holding the copies of the system and Windows partitions alone.
        const QJsonArray parts = SfdiskPartitions(target);
        ASSERT_EQ(parts.size(), 2);
        const int64_t newWindows = parts[1].toObject().value("start").toVariant().toLongLong() * 512;
        const std::string newSystemGuid = S(parts[0].toObject().value("uuid").toString());
        const std::string newWindowsGuid = S(parts[1].toObject().value("uuid").toString());
        ASSERT_FALSE(newSystemGuid.empty() || newWindowsGuid.empty());

        // MountedDevices in the copy's hive: C: and the system volume's value name the copies in
        // GPT form; the data partition left behind and the other disk keep their values.
        const std::string newHive = FileInside(target, newWindows, kWinBytes, kHivePath, "gpt-new-windows-" + tag);
        ASSERT_TRUE(bootfixture::Exists(newHive));
        EXPECT_EQ(bootfixture::HivexGetBytes(newHive, "\\MountedDevices", "\\DosDevices\\C:"), GptForm(newWindowsGuid));
        EXPECT_EQ(bootfixture::HivexGetBytes(newHive, "\\MountedDevices", systemValue), GptForm(newSystemGuid));
        EXPECT_EQ(bootfixture::HivexGetBytes(newHive, "\\MountedDevices", "\\DosDevices\\E:"), dataValue);
        EXPECT_EQ(bootfixture::HivexGetBytes(newHive, "\\MountedDevices", "\\DosDevices\\D:"), otherDisk);

        // The program, with the new disk alone, gives the copy's Windows its letter from there.
        UseDisks({target});
        CDiskPartInfo listed;
        GetDiskPartInfo(listed, Disk(0), false);
        char letter = 0;
        for (const PartInfo& p : listed.partitions)
            if (p.startSector == newWindows / 512) letter = p.driveLetter;
        EXPECT_EQ(letter, 'C');
    }
}

// A new disk the queue initialised as GPT, chosen as the target of an MBR system: the window says
// it gets an MBR table as the system disk has, and that its GPT table is replaced; the apply writes
// just that (sfdisk reads an MBR, sgdisk finds no GPT left by the initialisation) with the copies
// where the queue showed them.
TEST_F(MigrateImages, TheTargetGetsTheStyleTheWindowNames) {
    MakeSourceSystemDisk();
    ASSERT_FALSE(HasFatalFailure());
    const QString target = m_disks + "/blank.img";
    {
        QFile blank(target);
        ASSERT_TRUE(blank.open(QIODevice::WriteOnly));
        ASSERT_TRUE(blank.resize(96 * kMiB));
    }
    UseDisks({source, target});
    AnswerWith({});
    ASSERT_EQ(AddOperation("19_CInitToGPTController", Disk(1)), 0);
    ASSERT_TRUE(StyleOf(Disk(1)) & devmodel::kDiskGpt);

    QString said;
    WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
        auto* choice = window->findChild<QComboBox*>("migrateTarget");
        if (!choice) return 0;
        choice->setCurrentIndex(choice->findData(1));
        if (auto* style = window->findChild<QLabel*>("migrateStyle")) said = style->text();
        return 1;
    });
    ASSERT_EQ(AddOperation("CMigrateOSController", nullptr), 0);
    EXPECT_EQ(S(said),
              "Disk 1 gets an MBR partition table, as the system disk has, so that the system starts from it as it "
              "does now. Its GPT partition table is replaced.");
    EXPECT_TRUE(StyleOf(Disk(1)) & devmodel::kDiskMbr) << "the queue shows what the window said";

    AnswerWith({});
    AddOperation("CApplyChangesController", nullptr);
    const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
    ASSERT_EQ(report.result, 0) << S(report.reason);
    EXPECT_TRUE(report.differences.isEmpty()) << S(report.differences);

    const QJsonObject table = QJsonDocument::fromJson(RunTool("sfdisk", {"--json", target}).output.toUtf8())
                                  .object()
                                  .value("partitiontable")
                                  .toObject();
    EXPECT_EQ(S(table.value("label").toString()), "dos");
    const QJsonArray parts = table.value("partitions").toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].toObject().value("start").toInt(), 2048);
    EXPECT_EQ(parts[1].toObject().value("start").toInt(), 2048 + kSystemBytes / 512);
    // No GPT header is left of the one the queue laid there: sgdisk finds only the MBR.
    const QString scan = RunTool("sgdisk", {"-p", target}).output;
    EXPECT_TRUE(scan.contains("Found invalid GPT and valid MBR")) << S(scan);
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    for (const qint64 lba : {qint64(1), written.size() / 512 - 1}) {
        ASSERT_TRUE(written.seek(lba * 512));
        EXPECT_NE(written.read(8), QByteArray("EFI PART")) << "a GPT header at sector " << lba;
    }
    std::string check;
    EXPECT_TRUE(copytest::FileSystemClean(S(target), kMiB + kSystemBytes, kWindowsBytes, "ntfs", &check)) << check;
}

// A store or hive the boot repair must change that is damaged, huge (sparse, above what a file
// read holds) or a symbolic link, or a missing hive: Migrate OS says so, naming the file, when it is chosen
// from the tool bar (the controller the button runs), and nothing is queued; one that turns bad
// between the queue and the apply stops the run before the target's first write.
TEST_F(MigrateImages, HostileStoresAndHivesStopTheMigrationBeforeTheFirstWrite) {
    using ntfsplant::Hostile;
    struct Case {
        const char* name;
        const char* file;
        Hostile kind;
        bool leftOut;
        const char* words;
    };
    const Case cases[] = {
        {"damaged hive", kHivePath, Hostile::Damaged, false,
         "holds a damaged C:\\Windows\\System32\\config\\SYSTEM (no registry hive)"},
        {"huge hive", kHivePath, Hostile::Huge, false,
         "holds C:\\Windows\\System32\\config\\SYSTEM larger than the 512 MiB"},
        {"linked hive", kHivePath, Hostile::Link, false,
         "holds C:\\Windows\\System32\\config\\SYSTEM as a link or reparse point"},
        {"missing hive", kHivePath, Hostile::Damaged, true, "lacks C:\\Windows\\System32\\config\\SYSTEM"},
        {"damaged store", kStorePath, Hostile::Damaged, false, "holds a damaged Boot\\BCD (no registry hive)"},
        {"huge store", kStorePath, Hostile::Huge, false, "holds Boot\\BCD larger than the 512 MiB"},
        {"linked store", kStorePath, Hostile::Link, false, "holds Boot\\BCD as a link or reparse point"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool damaged = c.kind == Hostile::Damaged && !c.leftOut;
        MakeSourceSystemDisk(damaged ? c.file : nullptr, c.leftOut ? c.file : nullptr);
        ASSERT_FALSE(HasFatalFailure());
        const bool onWindows = c.file == kHivePath;
        if (c.kind != Hostile::Damaged)
            ntfsplant::Plant(S(source), onWindows ? kWindowsOffset : kSystemOffset,
                             onWindows ? kWindowsBytes : kSystemBytes, std::string("/") + c.file, c.kind);
        const QString target = MakeImage("new.img", 96, "label: dos\nstart=2048, size=20480, type=83\n");
        UseDisks({source, target});
        const std::string sourceBefore = copytest::Sha256(S(source), 0, 96 * kMiB);
        const std::string targetBefore = copytest::Sha256(S(target), 0, 96 * kMiB);

        QString said;
        WidgetKit::SetModalAnswerer([&said](QWidget*, const QString& text) {
            said += text + "\n";
            return 1;
        });
        EXPECT_EQ(AddOperation("CMigrateOSController", nullptr), -8) << "nothing is queued";
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.words))) << S(said);
        EXPECT_TRUE(
            said.contains("Migrate OS must change for the system to start from its new disk. Nothing was "
                          "written."))
            << S(said);
        EXPECT_EQ(copytest::Sha256(S(source), 0, 96 * kMiB), sourceBefore);
        EXPECT_EQ(copytest::Sha256(S(target), 0, 96 * kMiB), targetBefore);
    }
}

// A file beside the target disk that the start could not take up (a link in its move journal's
// place): the migration is refused in its window, naming the file, and nothing is queued.
TEST_F(MigrateImages, AFileThatBlocksTheTargetRefusesTheMigrationInItsWindow) {
    MakeSourceSystemDisk();
    ASSERT_FALSE(HasFatalFailure());
    const QString target = MakeImage("new.img", 96, "label: dos\n");
    UseDisks({source, target});
    const QString journal = target + ".move-journal";
    ASSERT_EQ(::symlink(S(m_dir.path() + "/elsewhere").c_str(), S(journal).c_str()), 0);
    QString reason;
    WidgetKit::SetModalAnswerer([&reason](QWidget* window, const QString&) {
        if (auto* choice = window->findChild<QComboBox*>("migrateTarget")) choice->setCurrentIndex(choice->findData(1));
        reason = ShownReason(window);
        return 0;
    });
    EXPECT_EQ(AddOperation("CMigrateOSController", nullptr), -8) << "nothing is queued";
    EXPECT_TRUE(
        reason.contains("Disk 1 cannot be moved, resized, formatted or cloned while this file lies beside it") &&
        reason.contains(journal) && reason.contains("it is a link"))
        << S(reason);
    EXPECT_EQ(Manager()->GetCount(), 0);
}

TEST_F(MigrateImages, AHiveThatTurnsIntoALinkAfterQueueingStopsTheApplyBeforeTheTargetIsWritten) {
    MakeSourceSystemDisk();
    ASSERT_FALSE(HasFatalFailure());
    const QString target = MakeImage("new.img", 96, "label: dos\nstart=2048, size=20480, type=83\n");
    UseDisks({source, target});
    AnswerWith({{"migrateTarget", 1}});
    ASSERT_EQ(AddOperation("CMigrateOSController", nullptr), 0);

    // Another program makes the hive a link before the apply.
    ntfsplant::Plant(S(source), kWindowsOffset, kWindowsBytes, std::string("/") + kHivePath, ntfsplant::Hostile::Link);
    const std::string sourceBefore = copytest::Sha256(S(source), 0, 96 * kMiB);
    const std::string targetBefore = copytest::Sha256(S(target), 0, 96 * kMiB);
    AnswerWith({});
    AddOperation("CApplyChangesController", nullptr);
    const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
    EXPECT_NE(report.result, 0);
    EXPECT_TRUE(report.reason.contains("holds C:\\Windows\\System32\\config\\SYSTEM as a link or reparse point"))
        << S(report.reason);
    EXPECT_EQ(copytest::Sha256(S(target), 0, 96 * kMiB), targetBefore) << "not a byte of the target was written";
    EXPECT_EQ(copytest::Sha256(S(source), 0, 96 * kMiB), sourceBefore);
    EXPECT_FALSE(QFile::exists(target + ".copy-resume")) << "no record";
}

// Migrate OS's boot repair killed at each of its writes (the target's boot program, the store's
// patch and the hive's rewrite inside the copies' file systems), whole and torn, by a child that
// runs the queued job: once the start has put back a file change stopped part-way and finished the
// migration from its record, the target starts in the BIOS machine from its boot program through
// the copied boot record to the boot manager, its store and MountedDevices name the copies, both
// file systems check clean, and the source is untouched.
TEST_F(MigrateImages, AMigrationKilledInItsBootRepairStartsOnceTheStartHasFinishedIt) {
    MakeSourceSystemDisk();
    ASSERT_FALSE(HasFatalFailure());
    const QString target = MakeImage("new.img", 96, "label: dos\nstart=2048, size=20480, type=83\n");
    UseDisks({source, target});
    AnswerWith({{"migrateTarget", 1}});
    ASSERT_EQ(AddOperation("CMigrateOSController", nullptr), 0);

    // The queued job, written as its record holds it, for the child; and the same job without
    // its boot repair, whose writes are all the copy's.
    copyengine::CopyJob job;
    {
        CMomPtr<IIterator> queue(Manager()->CreateIterator());
        while (IObject* object = queue->Next())
            if (auto* pending = InterfaceCast<IPendingOperation>(object))
                if (pending->GetOperationCode() == 4128) job = JobOf(pending);
    }
    ASSERT_TRUE(job.repairBoot);
    const std::string root = S(m_dir.path()), disks = S(m_disks);
    const auto saveJob = [&](const copyengine::CopyJob& j, const std::string& path) {
        copyengine::CCopyJournal journal;
        ASSERT_TRUE(journal.Attach(j.targetDisk));
        ASSERT_TRUE(journal.Save(j));
        ASSERT_EQ(::rename(journal.Path().c_str(), path.c_str()), 0);
    };
    saveJob(job, root + "/job.ini");
    copyengine::CopyJob copyOnly = job;
    copyOnly.repairBoot = false;
    saveJob(copyOnly, root + "/copy-only.ini");
    const std::string master = root + "/master";
    ASSERT_TRUE(bootfixture::Run({"cp", "-a", "--sparse=always", disks, master}));
    const auto putMasterBack = [&] {
        ASSERT_TRUE(bootfixture::Run({"rm", "-rf", disks}));
        ASSERT_TRUE(bootfixture::Run({"cp", "-a", "--sparse=always", master, disks}));
        platform::ReloadDiskTable();
    };
    std::string child, shim;
    ASSERT_NO_FATAL_FAILURE(killtest::FindChildAndShim("copy_crash_child", &child, &shim));
    const auto runChild = [&](const std::string& jobFile, long killAt, bool torn, long* count) {
        return killtest::RunKillChild({child, {disks, jobFile}, shim, true, disks, root + "/count"}, killAt, torn,
                                      count);
    };
    const std::string sourceBefore = copytest::Sha256(S(source), 0, 96 * kMiB);

    long copyWrites = 0, writes = 0;
    ASSERT_FALSE(runChild(root + "/copy-only.ini", 0, false, &copyWrites));
    ASSERT_NO_FATAL_FAILURE(putMasterBack());
    ASSERT_FALSE(runChild(root + "/job.ini", 0, false, &writes));
    ASSERT_GT(writes, copyWrites);

    const int64_t newSystem = kMiB, newWindows = kMiB + kSystemBytes;
    const auto expectMigrated = [&] {
        const std::vector<uint8_t> disk = bootfixture::ReadFile(S(target));
        ASSERT_EQ(disk.size(), size_t(96 * kMiB));
        uint32_t signature = 0;
        std::memcpy(&signature, disk.data() + 440, 4);
        bootmachine::Machine machine;
        machine.disk = disk;
        uc_engine* uc = bootmachine::RunFirstSector(machine, 5000000);
        ASSERT_NE(uc, nullptr);
        uint8_t marker[3] = {};
        uc_mem_read(uc, 0x500, marker, sizeof marker);
        uc_close(uc);
        EXPECT_TRUE(marker[0] == 0x07 && marker[1] == 0xB0 && marker[2] == 0x80) << machine.screen;
        static int pulled = 0;
        const std::string tag = std::to_string(++pulled);
        const std::string store = FileInside(target, newSystem, kSystemBytes, kStorePath, "store-" + tag);
        EXPECT_EQ(Le64(bootfixture::HivexGetBytes(store, kBootManager, "Element"), 0x20), uint64_t(newSystem));
        EXPECT_EQ(Le64(bootfixture::HivexGetBytes(store, kLoader, "Element"), 0x20), uint64_t(newWindows));
        const std::string hive = FileInside(target, newWindows, kWindowsBytes, kHivePath, "hive-" + tag);
        EXPECT_EQ(bootfixture::HivexGetBytes(hive, "\\MountedDevices", "\\DosDevices\\C:"),
                  MbrForm(signature, newWindows));
        std::string check;
        EXPECT_TRUE(copytest::FileSystemClean(S(target), newWindows, kWindowsBytes, "ntfs", &check)) << check;
        EXPECT_TRUE(copytest::FileSystemClean(S(target), newSystem, kSystemBytes, "ntfs", &check)) << check;
        EXPECT_EQ(copytest::Sha256(S(source), 0, 96 * kMiB), sourceBefore);
        bootfixture::Run({"rm", "-rf", root + "/pulled-store-" + tag, root + "/pulled-hive-" + tag});
    };
    expectMigrated();

    // The disks as a run leaves them right before the boot repair's first write (killed there):
    // the copies whole and published, the record saying so. Each kill below starts
    // from there, the job run again from its record as the start would.
    ASSERT_NO_FATAL_FAILURE(putMasterBack());
    ASSERT_TRUE(runChild(root + "/job.ini", copyWrites + 1, false, nullptr));
    std::vector<copyengine::CCopyJournal::Interrupted> left = copyengine::CCopyJournal::FindInterrupted();
    ASSERT_EQ(left.size(), 1u);
    ASSERT_GE(left[0].job.phase, copyengine::CopyJob::kPublished);
    const std::string record = left[0].path;
    ASSERT_TRUE(bootfixture::Run({"rm", "-rf", master}));
    ASSERT_TRUE(bootfixture::Run({"cp", "-a", "--sparse=always", disks, master}));
    long repairWrites = 0;
    ASSERT_FALSE(runChild(record, 0, false, &repairWrites));
    expectMigrated();
    ASSERT_GT(repairWrites, 0);

    int putBack = 0, finished = 0;
    for (const bool torn : {false, true}) {
        for (long k = 1; k <= repairWrites; ++k) {
            if (!killtest::TakesStop(k)) continue;
            SCOPED_TRACE(std::string(torn ? "half of write " : "write ") + std::to_string(k) +
                         " of the boot repair's " + std::to_string(repairWrites));
            ASSERT_NO_FATAL_FAILURE(putMasterBack());
            ASSERT_TRUE(runChild(record, k, torn, nullptr));
            // What the start does: a file change stopped part-way put back (one that wrote
            // nothing or all of itself needs none), then the migration finished from its record.
            putBack += killtest::SettleWriteRecordsAsTheStartDoes();
            const std::vector<copyengine::CCopyJournal::Interrupted> records =
                copyengine::CCopyJournal::FindInterrupted();
            ASSERT_EQ(records.size(), 1u) << "the boot repair is the job's last step, with its record";
            ASSERT_FALSE(runChild(records[0].path, 0, false, nullptr));
            ++finished;
            platform::ReloadDiskTable();
            EXPECT_TRUE(copyengine::CCopyJournal::FindInterrupted().empty());
            EXPECT_TRUE(platform::FindInterruptedWrites().empty());
            expectMigrated();
        }
    }
    std::printf("Migrate OS: %ld writes, %ld of them the boot repair's; %d file changes put back, %d runs finished\n",
                writes, repairWrites, putBack, finished);
}

// Migrate OS offers first, as Clone Disk does, a disk that holds no partition and takes the
// system's partitions, so that a migration accepted as it opens deletes nothing; a disk too
// small for them, or one whose table was lost while its file systems are still there, is not
// preferred over the first disk listed.
TEST_F(MigrateImages, TheWindowOffersAnEmptyDiskThatFitsFirst) {
    MakeSourceSystemDisk();
    ASSERT_FALSE(HasFatalFailure());
    const QString data = MakeImage("data.img", 96, "label: dos\nstart=2048, size=40960, type=83\n");
    const QString empty = MakeImage("empty.img", 96, "label: gpt\n");
    const QString small = MakeImage("small.img", 48, "label: gpt\n");
    // A FAT file system at 1 MiB whose MBR was zeroed.
    const QString lost = MakeImage("lost.img", 96, "label: dos\nstart=2048, size=40960, type=6\n");
    ASSERT_EQ(RunTool("mkfs.fat", {"--offset", "2048", lost, "20480"}).exitCode, 0);
    {
        QFile image(lost);
        ASSERT_TRUE(image.open(QIODevice::ReadWrite));
        ASSERT_EQ(image.write(QByteArray(512, '\0')), 512);
    }
    const struct {
        const char* what;
        QStringList targets;
        int chosen;  // the disk number first chosen
    } cases[] = {
        {"an empty disk after one with a partition", {data, empty}, 2},
        {"an empty disk too small", {data, small}, 1},
        {"a disk whose table was lost", {data, lost}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseDisks(QStringList{source} + c.targets);
        int chosen = -1;
        WidgetKit::SetModalAnswerer([&chosen](QWidget* window, const QString&) {
            if (auto* target = window->findChild<QComboBox*>("migrateTarget")) chosen = target->currentData().toInt();
            return 0;
        });
        EXPECT_EQ(AddOperation("CMigrateOSController", nullptr), -8);
        EXPECT_EQ(chosen, c.chosen);
    }
}
