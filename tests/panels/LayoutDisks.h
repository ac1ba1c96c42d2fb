// Small disk tables for the panel tests: sparse images of any size with a GPT of basic
// data partitions, whose file system, used space and drive letter come from the image's
// sidecar (nothing is formatted), so the low-space cases cost no disk space or time.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <vector>

#include "GuiTestKit.h"

namespace paneltest {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;

struct LayoutPart {
    int64_t sizeMiB = 0;
    const char* fileSystem = "NTFS";
    int usedPercent = 50;
    char letter = 0;
};
struct LayoutDisk {
    int64_t bytes = 100 * kGiB;
    std::vector<LayoutPart> parts;  // one after another from 1 MiB on
};

class LayoutDisksTest : public guitest::DemoDisks {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + "/registry"));
        ASSERT_TRUE(QDir().mkpath(Folder()));
        platform::SetRegistryFolder(m_dir.path().toStdString() + "/registry");
        platform::SetDisksFolder(Folder().toStdString());
        guitest::RefuseModals();
    }

    QString Folder() const { return m_dir.path() + "/disks"; }

    // Writes the disks as disk 0, 1, ... and builds the model over them.
    void Use(const std::vector<LayoutDisk>& disks) {
        QString table;
        for (size_t n = 0; n < disks.size(); ++n) {
            const QString image = QStringLiteral("disk%1.img").arg(n);
            WriteDisk(Folder() + "/" + image, disks[n]);
            table += QStringLiteral("[Disk%1]\nImage=%2\n").arg(n).arg(image);
        }
        QFile ini(Folder() + "/disks.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(table.toUtf8());
        ini.close();
        platform::ReloadDiskTable();
        Rebuild();
    }

private:
    static void WriteDisk(const QString& path, const LayoutDisk& disk) {
        QFile image(path);
        ASSERT_TRUE(image.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(image.resize(disk.bytes));
        image.close();
        if (disk.parts.empty()) return;  // an uninitialised disk
        QString script = QStringLiteral("label: gpt\n");
        QString sidecar;
        int64_t startMiB = 1;
        for (const LayoutPart& part : disk.parts) {
            script += QStringLiteral("start=%1, size=%2, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n")
                          .arg(startMiB * 2048)
                          .arg(part.sizeMiB * 2048);
            sidecar += QStringLiteral("[Volume@%1]\nFileSystem=%2\nUsedBytes=%3\n")
                           .arg(startMiB * kMiB)
                           .arg(part.fileSystem)
                           .arg(part.sizeMiB * kMiB / 100 * part.usedPercent);
            if (part.letter) sidecar += QStringLiteral("Letter=%1\n").arg(QChar::fromLatin1(part.letter));
            startMiB += part.sizeMiB;
        }
        QProcess sfdisk;
        sfdisk.start(QStringLiteral("sfdisk"),
                     {QStringLiteral("--no-reread"), QStringLiteral("--no-tell-kernel"), path});
        ASSERT_TRUE(sfdisk.waitForStarted());
        sfdisk.write(script.toUtf8());
        sfdisk.closeWriteChannel();
        ASSERT_TRUE(sfdisk.waitForFinished(60000));
        ASSERT_EQ(sfdisk.exitCode(), 0) << sfdisk.readAllStandardError().toStdString();
        QFile ini(path + ".ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(sidecar.toUtf8());
    }

    QTemporaryDir m_dir;
};

}  // namespace paneltest
