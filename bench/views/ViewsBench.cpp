// The disk views against the device model they show, over GPT images of 128 partitions
// each (2 MiB, each holding a small FAT file system), for 4, 8, 16 and 32 disks:
//  - BuildModel: the device model read anew from the images;
//  - RebuildViews: the disk panel refilled from that model (list, map and legend, the old
//    rows retired) and the map painted once at the size of a main window.
// Goal: rebuilding and painting costs no more than building the model, and grows linearly.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QVector>

#include <cstdlib>

#include "DeviceItems.h"
#include "Module.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"
#include "shell/diskmap/CDiskPartGroup.h"
#include "shell/diskpanel/CMainDiskPanel.h"

namespace {

constexpr int kMaxDisks = 32;
constexpr int kPartitions = 128;
constexpr uint64_t kPartSectors = 4096;  // 2 MiB

// The images, made once: one FAT file system written into every partition of every disk,
// and a disk table per disk count naming the first images.
class Disks {
public:
    Disks() {
        const QByteArray fat = MakeFat();
        // The file system's non-zero blocks only: the images stay sparse.
        QVector<int> blocks;
        for (int at = 0; at < fat.size(); at += 4096)
            if (fat.mid(at, 4096).count('\0') != fat.mid(at, 4096).size()) blocks.append(at);
        for (int d = 0; d < kMaxDisks; ++d) MakeDisk(m_dir.filePath(QStringLiteral("d%1.img").arg(d)), fat, blocks);
        for (int count = 4; count <= kMaxDisks; count *= 2) {
            QDir(m_dir.path()).mkdir(QString::number(count));
            QFile ini(Table(count) + QStringLiteral("/disks.ini"));
            if (!ini.open(QIODevice::WriteOnly)) std::abort();
            for (int d = 0; d < count; ++d)
                ini.write(QStringLiteral("[Disk%1]\nImage=%2\n")
                              .arg(d)
                              .arg(m_dir.filePath(QStringLiteral("d%1.img").arg(d)))
                              .toUtf8());
        }
    }
    void Use(int count) const { platform::SetDisksFolder(Table(count).toStdString()); }

private:
    QString Table(int count) const { return m_dir.filePath(QString::number(count)); }

    QByteArray MakeFat() {
        const QString path = m_dir.filePath(QStringLiteral("fat.fs"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(kPartSectors) * 512)) std::abort();
        file.close();
        QProcess::execute(QStringLiteral("mkfs.fat"), {QStringLiteral("-n"), QStringLiteral("VIEWS"), path});
        if (!file.open(QIODevice::ReadOnly)) std::abort();
        const QByteArray bytes = file.readAll();
        file.remove();
        return bytes;
    }

    static void MakeDisk(const QString& image, const QByteArray& fat, const QVector<int>& blocks) {
        const uint64_t total = 2048 + kPartitions * kPartSectors + 2048;
        QFile file(image);
        if (!file.open(QIODevice::ReadWrite) || !file.resize(qint64(total) * 512)) std::abort();
        platform::DiskLayout layout;
        layout.style = PARTITION_STYLE_GPT;
        layout.totalSectors = total;
        layout.diskGuid = platform::NewRandomGuid();
        platform::GptUsableRange(total, 512, layout.entryCount, &layout.firstUsableLba, &layout.lastUsableLba);
        for (int p = 0; p < kPartitions; ++p) {
            platform::PartitionRecord record;
            record.startLba = 2048 + uint64_t(p) * kPartSectors;
            record.sectorCount = kPartSectors;
            record.number = DWORD(p + 1);
            record.typeGuid = PARTITION_BASIC_DATA_GUID;
            record.partitionGuid = platform::NewRandomGuid();
            layout.partitions.push_back(record);
            for (int at : blocks) {
                file.seek(qint64(record.startLba) * 512 + at);
                file.write(fat.constData() + at, qMin(4096, fat.size() - at));
            }
        }
        file.flush();
        platform::FileSectorDevice device(file.handle(), 512, total * 512);
        if (platform::WriteDiskLayout(device, layout) != ERROR_SUCCESS) std::abort();
    }

    QTemporaryDir m_dir;
};

Disks& TheDisks() {
    static Disks disks;
    return disks;
}

// The modules are loaded from the program folder of the run tree (set in main).
IDeviceManagerModule* Module() { return static_cast<IDeviceManagerModule*>(GetModuleInterface("DeviceManager")); }

void BM_BuildModel(benchmark::State& state) {
    TheDisks().Use(int(state.range(0)));
    IDeviceManagerModule* module = Module();
    if (!module) return state.SkipWithError("DeviceManager module not found");
    for (auto _ : state) benchmark::DoNotOptimize(module->OnlyCreateDeviceManager(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildModel)
    ->RangeMultiplier(2)
    ->Range(4, kMaxDisks)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_RebuildViews(benchmark::State& state) {
    TheDisks().Use(int(state.range(0)));
    IDeviceManagerModule* module = Module();
    if (!module) return state.SkipWithError("DeviceManager module not found");
    IManager* model = module->OnlyCreateDeviceManager(0);
    CMainDiskPanel panel;
    panel.resize(1200, 800);
    panel.show();
    for (auto _ : state) {
        panel.SetManager(model);
        // The new rows are laid out, the retired ones go, and the map is painted once.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        benchmark::DoNotOptimize(panel.GetDiskMap()->grab());
    }
    state.counters["rows"] = double(panel.GetDiskMap()->GetItemCount());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RebuildViews)
    ->RangeMultiplier(2)
    ->Range(4, kMaxDisks)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MomSetModuleFolder(QDir(qEnvironmentVariable("DW_DIST")).filePath(QStringLiteral("bin")).toStdString());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
