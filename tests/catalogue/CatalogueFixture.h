// Disk images for the catalogue's controllers, made by the real tools: an MBR disk with a
// primary, an extended partition holding a logical one, and free space; a system disk (its
// volume marked as holding Windows in the sidecar); a disk whose table is damaged
// (overlapping entries); a disk without a table; a GPT disk. On top of the image fixture of the
// operation tests (disk table, device model, controllers, sfdisk and blkid); plus hashes of
// byte ranges and the peers' verdicts.
#pragma once

#include <QCryptographicHash>

#include <vector>

#include "../operations/ImageFixture.h"
#include "../support/MissingTool.h"

namespace catalogue {

using namespace imagetest;

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kSector = 512;

// SHA-256 of a byte range of a file.
inline QByteArray HashRange(const QString& path, int64_t offset, int64_t length) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (length > 0) {
        const QByteArray chunk = file.read(std::min<int64_t>(length, kMiB));
        if (chunk.isEmpty()) break;
        hash.addData(chunk);
        length -= chunk.size();
    }
    return hash.result();
}

inline QByteArray ReadBytes(const QString& path, int64_t offset, int64_t length) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) return {};
    return file.read(length);
}

inline bool WriteBytes(const QString& path, int64_t offset, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.seek(offset) && file.write(bytes) == bytes.size();
}

// sfdisk --json's table object ("label", "id", "partitions").
inline QJsonObject SfdiskTable(const QString& image) {
    ToolResult r = RunTool(QStringLiteral("sfdisk"), {QStringLiteral("--json"), image});
    return QJsonDocument::fromJson(r.output.toUtf8()).object().value("partitiontable").toObject();
}

class CatalogueFixture : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        for (const char* tool : {"sfdisk", "sgdisk", "blkid", "mkfs.fat", "mkfs.ext4", "mkntfs", "fsck.fat"})
            if (RunTool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("command -v %1").arg(tool)})
                    .exitCode != 0) {
                DW_MISSING_TOOL() << tool << " is missing";
            }
    }

    // 128 MiB MBR: FAT32 "PRIMARY" at 1 MiB (40 MiB), an extended partition from 41 MiB to
    // 101 MiB holding an ext4 "LOGICAL" (20 MiB, its boot record 1 MiB before it), free space
    // after it inside and after the container.
    QString MakeMbrDisk(const QString& name) {
        const QString image = MakeImage(name, 128,
                                        "label: dos\nlabel-id: 0x1234abcd\n"
                                        "start=2048, size=81920, type=c\n"
                                        "start=83968, size=122880, type=5\n"
                                        "start=86016, size=40960, type=83\n");
        EXPECT_EQ(RunTool("mkfs.fat", {"-F", "32", "-n", "PRIMARY", "--offset", "2048", image, "40960"}).exitCode, 0);
        EXPECT_EQ(RunTool("mkfs.ext4", {"-q", "-F", "-L", "LOGICAL", "-E", "offset=" + QString::number(86016 * kSector),
                                        image, "20M"})
                      .exitCode,
                  0);
        return image;
    }

    // 64 MiB MBR with one NTFS partition at 1 MiB that the sidecar marks as holding the
    // boot manager and Windows, lettered C:.
    QString MakeSystemDisk(const QString& name) {
        const QString image = MakeImage(name, 64, "label: dos\nstart=2048, size=129024, type=7, bootable\n");
        EXPECT_TRUE(MakeNtfsAt(image, 2048, 129024, "SYS"));
        WriteSidecar(image, "[Volume@1048576]\nLetter=C\nBoot=1\nSystem=1\n");
        return image;
    }

    // 64 MiB disk whose MBR holds two overlapping entries: the table cannot be read.
    QString MakeDamagedDisk(const QString& name) {
        const QString image = MakeImage(name, 64,
                                        "label: dos\nstart=2048, size=40960, type=83\n"
                                        "start=43008, size=40960, type=83\n");
        QByteArray entry = ReadBytes(image, 446 + 16, 16);
        const uint32_t overlapping = 20480;
        std::memcpy(entry.data() + 8, &overlapping, 4);
        EXPECT_TRUE(WriteBytes(image, 446 + 16, entry));
        return image;
    }

    // NTFS made by mkntfs on a private file and copied into the image at `start` (mkntfs cannot
    // write at an offset).
    bool MakeNtfsAt(const QString& image, int64_t start, int64_t sectors, const QString& label) {
        const QString part = m_dir.path() + "/ntfs.part";
        QFile::remove(part);
        QFile file(part);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(sectors * kSector)) return false;
        file.close();
        if (RunTool("mkntfs", {"-q", "-F", "-Q", "-p", QString::number(start), "-L", label, part}).exitCode != 0)
            return false;
        const bool copied = RunTool("dd", {"if=" + part, "of=" + image, "bs=512", "seek=" + QString::number(start),
                                           "conv=notrunc,sparse", "status=none"})
                                .exitCode == 0;
        QFile::remove(part);
        return copied;
    }

    // A disk of `mib` MiB without a table (all zeros).
    QString MakeRawDisk(const QString& name, int mib = 64) {
        const QString path = m_disks + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.resize(static_cast<qint64>(mib) << 20);
        return path;
    }

    // 64 MiB GPT with an NTFS-typed data partition "GDATA" (FAT32 inside) at 1 MiB, lettered G:.
    QString MakeGptDisk(const QString& name) {
        const QString image = MakeImage(name, 64,
                                        "label: gpt\nstart=2048, size=40960, "
                                        "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n");
        EXPECT_EQ(RunTool("mkfs.fat", {"-F", "32", "-n", "GDATA", "--offset", "2048", image, "20480"}).exitCode, 0);
        WriteSidecar(image, "[Volume@1048576]\nLetter=G\n");
        return image;
    }

    static void WriteSidecar(const QString& image, const QByteArray& text) {
        QFile sidecar(image + ".ini");
        ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly | QIODevice::Append));
        sidecar.write(text);
    }
    static QString SidecarText(const QString& image) {
        QFile sidecar(image + ".ini");
        return sidecar.open(QIODevice::ReadOnly) ? QString::fromUtf8(sidecar.readAll()) : QString();
    }

    // The allocated partitions of disk `disk` in the current model (on a dynamic disk, its
    // volumes' members).
    static std::vector<IManagerItem*> Allocated(int disk) {
        std::vector<IManagerItem*> out;
        QVector<CDiskPartInfo> list;
        BuildDiskPartInfoList(list, Current(), true);
        for (const CDiskPartInfo& info : list)
            if (info.diskNumber == disk)
                for (const PartInfo& part : info.partitions)
                    // On a dynamic disk: its volumes' members, not the table's own partitions.
                    if (!part.IsUnallocated() && part.dynamic == bool(info.dynamic)) out.push_back(part.item);
        return out;
    }
    static char DriveLetterOfFirst(int disk) {
        const std::vector<IManagerItem*> parts = Allocated(disk);
        auto* volume = parts.empty() ? nullptr : InterfaceCast<IVolumeEntryInfo>(parts[0]);
        return volume ? volume->GetDriveLetter() : 0;
    }
    static int DiskType(int disk) {
        auto* type = Disk(disk) ? InterfaceCast<IDiskDeviceType>(Disk(disk)) : nullptr;
        return type ? type->GetDiskType() : -1;
    }

    // Runs the apply controller; its result.
    static int Apply() {
        AnswerWith({});
        AddOperation("CApplyChangesController", nullptr);
        const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
        EXPECT_TRUE(report.differences.isEmpty()) << report.differences.toStdString();
        return report.result;
    }
};

}  // namespace catalogue
