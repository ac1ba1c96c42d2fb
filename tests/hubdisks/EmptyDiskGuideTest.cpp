// The empty-disk guide over a model of the test's making (through a stand-in DeviceManager
// module) and the NTFS volumes of the disk table's images: which disks are empty candidates,
// their order, the fit of the system, and the counting in bytes across sector sizes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <LogWriter.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <platform/DiskTable.h>
#include <platform/WinFile.h>
#include <platform/WinRegistry.h>

#include "CUIPublic.h"
#include "EmptyDiskGuide.h"
#include "FakeModel.h"
#include "Module.h"
#include "../support/MissingTool.h"

namespace {

// Runs a tool with an argument list; its exit code (-1: it did not run), its output in *out.
int Tool(const QString& program, const QStringList& arguments, QByteArray* out = nullptr,
         const QByteArray& input = {}) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted()) return -1;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) return -1;
    if (out) *out = process.readAllStandardOutput();
    return process.exitCode();
}

using fake::Disk;
using fake::Model;
using fake::Partition;

bool SsdForDiskSix(IManagerItem* disk) { return InterfaceCast<IDiskEntry>(disk)->GetDiskNumber() == 6; }

class Guide : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sfdisk", "mkntfs", "dd", "truncate", "ntfsinfo", "ntfscat"})
            if (QStandardPaths::findExecutable(tool).isEmpty() &&
                QStandardPaths::findExecutable(tool, {"/usr/sbin", "/sbin"}).isEmpty())
                DW_MISSING_TOOL() << tool << " is missing";
        ASSERT_TRUE(disks.isValid() && registry.isValid());
        CUIPublic::SetInstanceForTests(&hub);
        platform::SetRegistryFolder(registry.path().toStdString());  // no BCD store: no boot-menu entries
        MomSetModuleFolder((QDir::currentPath() + "/hubdisks_modules").toStdString());
        IObject* root = GetModuleInterface("DeviceManager");
        ASSERT_NE(root, nullptr);
        module = InterfaceCast<IDeviceManagerModule>(root);
        module->SetDeviceManager(&model);
        CEmptyDiskGuide::SetSsdQuery(&SsdForDiskSix);
    }
    void TearDown() override {
        if (module) module->SetDeviceManager(nullptr);
        CEmptyDiskGuide::SetSsdQuery(nullptr);
        platform::SetDisksFolder(std::string());
        platform::SetRegistryFolder(std::string());
        CUIPublic::SetInstanceForTests(nullptr);
    }

    // Disk `number` of the disk table: an image with one partition at 1 MiB of 10 MiB, holding an
    // NTFS file system with the given names ("/" at the end: a folder), or none at all
    // (withFileSystem false: the volume cannot be listed).
    void AddTableDisk(int number, const QStringList& names, bool withFileSystem = true,
                      const std::string& sidecar = {}) {
        const QString image = disks.path() + QString("/disk%1.img").arg(number);
        ASSERT_EQ(Tool("truncate", {"-s", "32M", image}), 0);
        ASSERT_EQ(Tool("sfdisk", {"--no-reread", "--no-tell-kernel", "-q", image}, nullptr,
                       "label: dos\nstart=2048, size=20480, type=7\n"),
                  0);
        if (withFileSystem) {
            const QString made = image + ".ntfs";
            ASSERT_EQ(Tool("truncate", {"-s", "10M", made}), 0);
            ASSERT_EQ(Tool("mkntfs", {"-F", "-Q", "-q", "-p", "2048", "-H", "0", "-S", "0", made}), 0);
            ASSERT_EQ(
                Tool("dd", {"if=" + made, "of=" + image, "bs=1M", "seek=1", "conv=notrunc,sparse", "status=none"}), 0);
            QFile::remove(made);
        }
        if (!sidecar.empty()) std::ofstream(image.toStdString() + ".ini") << sidecar;
        table += QString("[Disk%1]\nImage=%2\nSectorSize=512\n").arg(number).arg(image);
        std::ofstream(disks.path().toStdString() + "/disks.ini") << table.toStdString();
        platform::SetDisksFolder(disks.path().toStdString());
        for (const platform::VolumeRecord& v : platform::ListVolumes()) {
            if (v.diskNumber != number) continue;
            for (const QString& name : names) {
                const std::string path = v.name + name.toStdString();
                if (name.endsWith('/')) {
                    ASSERT_TRUE(CreateDirectoryA(path.substr(0, path.size() - 1).c_str(), nullptr)) << path;
                } else {
                    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
                    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
                    CloseHandle(file);
                }
            }
        }
    }
    // The bytes in use on disk `number`'s NTFS volume as its $Bitmap (inode 6) marks them, counted
    // on a copy of the partition (ntfs-3g's tools take no offset).
    int64_t NtfsUsedBytes(int number) {
        const QString image = disks.path() + QString("/disk%1.img").arg(number);
        const QString copy = image + ".part";
        QByteArray info, bitmap;
        EXPECT_EQ(Tool("dd", {"if=" + image, "of=" + copy, "bs=1M", "skip=1", "count=10", "status=none"}), 0);
        EXPECT_EQ(Tool("ntfsinfo", {"-f", "-m", copy}, &info), 0);
        EXPECT_EQ(Tool("ntfscat", {"-f", "-i", "6", copy}, &bitmap), 0);
        auto field = [&](const QByteArray& name) {
            const int at = info.indexOf(name + ": ");
            return at < 0 ? 0 : info.mid(at + name.size() + 2).split('\n').value(0).trimmed().toLongLong();
        };
        const int64_t clusters = field("Volume Size in Clusters"), clusterSize = field("Cluster Size");
        int64_t used = 0;
        for (int64_t c = 0; c < clusters && c / 8 < bitmap.size(); ++c)
            if (uint8_t(bitmap[int(c / 8)]) & (1u << (c % 8))) ++used;
        EXPECT_GT(used, 0);
        return used * clusterSize;
    }
    Partition* NtfsDisk(int number, int64_t sectors = 65536) {
        Disk* d = model.AddDisk(number, 4, sectors);
        d->signature = 0;  // no boot-menu lookups needed
        Partition* p = d->Add(2048, 20480);
        p->fileSystem = 4;
        return p;
    }

    CUIPublic hub;
    QTemporaryDir disks, registry;
    QString table;
    Model model;
    IDeviceManagerModule* module = nullptr;
};

TEST_F(Guide, CandidatesAndTheirOrder) {
    AddTableDisk(1, {"System Volume Information/", "$Recycle.Bin/"});  // empty (names matched without case)
    AddTableDisk(2, {"System Volume Information/", "data.txt"});       // holds a file
    AddTableDisk(4, {}, false);                                        // volume that cannot be listed
    NtfsDisk(1);
    NtfsDisk(2);
    NtfsDisk(3)->fileSystem = 8;  // another file system (exFAT, ext ...): never empty
    NtfsDisk(4);
    Disk* ssd = model.AddDisk(6, 4, 65536);  // only unallocated space, solid-state
    ssd->Add(0, 65536, 0);
    model.AddDisk(7, 4, 65536)->readOnly = true;
    model.AddDisk(8, 5, 65536);  // dynamic
    Disk* gptEmpty = model.AddDisk(9, 2, 65536);
    gptEmpty->Add(34, 32768, 0xEE)->gptKind = 2;  // a reserved partition counts as empty

    CEmptyDiskGuide guide;
    std::vector<IManagerItem*> found;
    ASSERT_TRUE(guide.HasEmptyDisk(found));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], fake::Item(ssd));
    EXPECT_EQ(found[1], fake::Item(model.disks[0].get()));
    EXPECT_EQ(found[2], fake::Item(gptEmpty));
}

TEST_F(Guide, FitOfTheSystemAndTheLogLine) {
    std::vector<std::string> lines;
    CLogWriter::SetCaptureHook([&](const std::string& line) { lines.push_back(line); });
    CEmptyDiskGuide guide;
    unsigned state = 99;
    uint8_t flags[3] = {9, 9, 9};
    EXPECT_EQ(guide.GetEmptyDisk(state, flags, nullptr), nullptr);
    EXPECT_EQ(state, 3u);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "CEmptyDiskGuide::GetEmptyDisk -1 (3, [0, 0, 0])");

    Disk* system = model.AddDisk(0, 4, 4000000);
    Partition* windows = system->Add(2048, 3000000);
    windows->boot = true;
    windows->system = true;
    windows->used = 1000000;
    Disk* target = model.AddDisk(6, 4, 2000000);
    target->Add(0, 2000000, 0);
    IManagerItem* chosen = guide.GetEmptyDisk(state, flags, nullptr);
    EXPECT_EQ(chosen, fake::Item(target));
    EXPECT_EQ(state, 0u);  // holds the partitions; smaller than the system disk
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 1);
    EXPECT_EQ(flags[2], 1);
    EXPECT_EQ(lines.back(), "CEmptyDiskGuide::GetEmptyDisk 6 (0, [1, 1, 1])");

    target->totalSectors = 4000000;
    guide.GetEmptyDisk(state, flags, nullptr);
    EXPECT_EQ(state, 1u);
    CLogWriter::SetCaptureHook(nullptr);
}

TEST_F(Guide, SizesAreComparedInBytesAcrossSectorSizes) {
    Disk* source = model.AddDisk(0, 4, 4000000);
    Partition* windows = source->Add(2048, 200000);
    windows->used = 100000;  // needs 102000 sectors of 512 bytes
    const int64_t needed = 102000 * 512;
    Disk* target = model.AddDisk(1, 4, (needed + 20 * 1048576) / 4096, 4096);
    CEmptyDiskGuide guide;
    // 20 MiB spare: enough for the partition, not for the 40 MiB reserve.
    EXPECT_FALSE(guide.CanHoldSystem(windows, windows, target));
    target->systemReserve = true;
    EXPECT_TRUE(guide.CanHoldSystem(windows, windows, target));

    // An MBR target counts at most 2 TiB.
    Disk* huge = model.AddDisk(2, 4, int64_t(3) << 31);  // 3 TiB of 512-byte sectors
    windows->fileSystem = 255;                           // whole sector count needed
    windows->count = (int64_t(2) << 31) + 1;
    huge->systemReserve = true;
    EXPECT_FALSE(guide.CanHoldSystem(windows, windows, huge));
    huge->style = 2;
    EXPECT_TRUE(guide.CanHoldSystem(windows, windows, huge));
}

TEST_F(Guide, WriteProtectedAndOfflineVolumes) {
    AddTableDisk(1, {}, true, "[Volume@1048576]\nLetter=K\nReadOnly=1\n");
    AddTableDisk(3, {}, true, "[Volume@1048576]\nLetter=M\nOffline=1\n");
    AddTableDisk(2, {}, true, "[Volume@1048576]\nLetter=L\n");
    Partition* locked = NtfsDisk(1);
    locked->letter = 'K';
    Partition* open = NtfsDisk(2);
    open->letter = 'L';
    EXPECT_TRUE(CUIPublic::IsVolumeWriteProtected(locked));
    EXPECT_FALSE(CUIPublic::IsVolumeWriteProtected(open));
    open->letter = 0;
    EXPECT_FALSE(CUIPublic::IsVolumeWriteProtected(open));  // no letter: nothing to ask

    Partition* offline = NtfsDisk(3);
    for (const platform::VolumeRecord& v : platform::ListVolumes())
        if (v.diskNumber == 3) model.volumes.volumePath = v.name;
    ASSERT_FALSE(model.volumes.volumePath.empty());
    EXPECT_TRUE(CUIPublic::IsVolumeOffline(offline));
    for (const platform::VolumeRecord& v : platform::ListVolumes())
        if (v.diskNumber == 2) model.volumes.volumePath = v.name;
    EXPECT_FALSE(CUIPublic::IsVolumeOffline(open));
    model.volumes.volumePath.clear();
    EXPECT_FALSE(CUIPublic::IsVolumeOffline(offline));
}

TEST_F(Guide, UsedSpaceOfAMountedVolume) {
    // The file system's own count stands over the sidecar's hint; a volume whose file system is
    // not reached keeps the hint.
    AddTableDisk(1, {"Data/", "data.txt"}, true, "[Volume@1048576]\nUsedBytes=3145728\n");
    AddTableDisk(2, {}, false, "[Volume@1048576]\nUsedBytes=3145728\n");
    Partition* p = NtfsDisk(1);
    EXPECT_EQ(CUIPublic::GetUsedSpace(p, p), 0u);  // no volume path
    for (const platform::VolumeRecord& v : platform::ListVolumes())
        if (v.diskNumber == 1) model.volumes.volumePath = v.name;
    const int64_t used = NtfsUsedBytes(1);
    EXPECT_EQ(CUIPublic::GetUsedSpace(p, p), uint64_t(used) / 512);
    Partition* unformatted = NtfsDisk(2);
    for (const platform::VolumeRecord& v : platform::ListVolumes())
        if (v.diskNumber == 2) model.volumes.volumePath = v.name;
    EXPECT_EQ(CUIPublic::GetUsedSpace(unformatted, unformatted), 3145728u / 512);
    EXPECT_EQ(CUIPublic::GetUsedSpace(nullptr, p), 0u);
}

TEST_F(Guide, ConvertingAModelDiskUsesTheModulesAnswer) {
    Disk* disk = model.AddDisk(0, 4, 1 << 22);
    Partition* p = disk->Add(2048, 4096);
    p->letter = 'E';
    disk->signature = 0xDEADBEEF;  // the stand-in module refuses this disk
    EXPECT_FALSE(CUIPublic::ConvertModelDiskToGpt(disk));
    ASSERT_EQ(disk->partitions.size(), 1u);
    EXPECT_EQ(disk->partitions[0]->type, 0x07);  // nothing restored over an unconverted disk

    disk->signature = 1;
    EXPECT_TRUE(CUIPublic::ConvertModelDiskToGpt(disk));
    ASSERT_EQ(disk->partitions.size(), 2u);  // the cleared entry and the restored partition
    EXPECT_EQ(disk->partitions[1]->start, 2048);
    disk->style = 2;
    EXPECT_FALSE(CUIPublic::ConvertDiskTypeIfNeeded(disk, 2));  // already GPT
}

}  // namespace
