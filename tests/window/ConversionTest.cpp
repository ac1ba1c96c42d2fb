// A conversion as the window shows it: queued, the list shows the disk as the engine will
// write it (not empty); the confirmation of GPT to MBR names the partitions it removes; a
// conversion the engine would refuse is refused when chosen, in words; applied, the disks
// are what the queue showed. The demo system disk goes to GPT, back (its EFI system partition,
// holding Windows RE by then, named with what is lost), and to GPT again (its EFI system
// partition made anew in the space the way back left); the images are then read by
// sfdisk, sgdisk and blkid, and the Windows partition's bytes are compared.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>

#include "DiskStyleConversion.h"
#include "ImagePeers.h"
#include "../support/MissingTool.h"
#include "ViewFixture.h"
#include "shell/disklist/CDiskPartSelTree.h"

namespace {

using viewtest::FixtureDisk;
using viewtest::MiB;

constexpr uint64_t kSector = 512;
constexpr uint64_t kBootStart = 2048;                        // the demo system partition
constexpr uint64_t kWindowsStart = 206848;                   // the demo Windows partition
constexpr uint64_t kWindowsEnd = (40ull << 30) - (1 << 20);  // its end, in bytes

class Conversion : public viewtest::ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        SetConversionWaits(ConversionWaits::None());
        guitest::AnswerModals([this](QWidget* window, const QString&) {
            QStringList texts;
            for (QLabel* label : window->findChildren<QLabel*>())
                if (!label->text().isEmpty()) texts << label->text();
            m_dialogs << window->objectName() + ": " + texts.join(QStringLiteral(" | "));
            return QDialog::Accepted;
        });
    }

    // What the disk list shows of disk `number`: its row, then "name | file system | type" per row.
    QStringList ListOf(int number) {
        CDiskPartSelTree list(false);
        list.SetManager(Model());
        QStringList rows;
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            QTreeWidgetItem* disk = list.topLevelItem(i);
            if (!disk->data(0, Qt::ToolTipRole).toString().startsWith(QStringLiteral("<b>Disk %1</b>").arg(number)))
                continue;
            rows << disk->data(0, Qt::ToolTipRole).toString();
            for (int j = 0; j < disk->childCount(); ++j)
                rows << QStringList({disk->child(j)->text(0), disk->child(j)->text(1), disk->child(j)->text(3)})
                            .join(QStringLiteral(" | "));
        }
        return rows;
    }

    int Queue(const char* controller, int disk) {
        Model()->SetSelectedItem(Disk(disk));
        m_dialogs.clear();
        return CUIPublic::AddOperation(QString::fromLatin1(controller), nullptr, false, false);
    }

    PanelHost::ApplyReport Apply() {
        CUIPublic::AddOperation(QStringLiteral("CApplyChangesController"), nullptr, false, false);
        return PanelHost::LastApplyReport();
    }

    QString Image() const { return Path(QStringLiteral("demo/system.img")); }

    QStringList m_dialogs;
};

TEST_F(Conversion, TheDemoSystemDiskGoesToGptAndBackAsTheWindowShowedIt) {
    UseDemoDisks();
    const QByteArray windowsBefore = e2e::Fingerprint(Image(), kWindowsStart * kSector + 8192, kWindowsEnd);
    if (e2e::ReadTable(Image()).isEmpty()) DW_MISSING_TOOL() << "sfdisk is missing";

    // To GPT: the queue shows both partitions, the system partition as the EFI system partition.
    ASSERT_EQ(Queue("08_CConvMBR2GPTController", 0), 0);
    ASSERT_EQ(m_dialogs.size(), 1);
    EXPECT_TRUE(m_dialogs[0].startsWith("ConfirmDialog: ")) << m_dialogs[0].toStdString();
    EXPECT_TRUE(m_dialogs[0].contains("Partition 1 \"BOOT\" (FAT32, 100 MB) becomes the EFI system partition"))
        << m_dialogs[0].toStdString();
    EXPECT_EQ(ListOf(0),
              QStringList({"<b>Disk 0</b> (40.00 GB, Basic, GPT)", "*: BOOT | FAT32 | System, EFI System Partition",
                           "C: Windows | NTFS | Boot, Data Partition"}));
    PanelHost::ApplyReport report = Apply();
    EXPECT_EQ(report.result, 0);
    EXPECT_TRUE(report.differences.isEmpty()) << report.differences.toStdString();
    EXPECT_EQ(ListOf(0),
              QStringList({"<b>Disk 0</b> (40.00 GB, Basic, GPT)", "*: BOOT | FAT32 | System, EFI System Partition",
                           "C: Windows | NTFS | Boot, Data Partition"}));
    QString verify;
    EXPECT_TRUE(e2e::VerifyGpt(Image(), &verify)) << verify.toStdString();
    const QVector<e2e::TableEntry> gpt = e2e::ReadTable(Image());
    ASSERT_EQ(gpt.size(), 2);
    EXPECT_EQ(gpt[0].start, kBootStart);
    EXPECT_EQ(gpt[0].type, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
    EXPECT_EQ(gpt[1].start, kWindowsStart);
    EXPECT_EQ(e2e::ProbeAt(Image(), kWindowsStart * kSector).value("TYPE"), "ntfs");
    EXPECT_EQ(e2e::Fingerprint(Image(), kWindowsStart * kSector + 8192, kWindowsEnd), windowsBefore);

    // Windows RE on the EFI system partition, as a conversion of Setup's layout keeps it there.
    QFile winre(Path(QStringLiteral("Winre.wim")));
    ASSERT_TRUE(winre.open(QIODevice::WriteOnly));
    winre.write(QByteArray(3 << 20, 'W'));
    winre.close();
    const QString esp = Image() + QStringLiteral("@@%1").arg(kBootStart * kSector);
    for (const QStringList& tool :
         {QStringList({"mmd", "-i", esp, "::/Recovery", "::/Recovery/WindowsRE"}),
          QStringList({"mcopy", "-i", esp, winre.fileName(), "::/Recovery/WindowsRE/Winre.wim"})}) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
        process.start(tool.front(), tool.mid(1));
        if (!process.waitForFinished() && process.error() == QProcess::FailedToStart)
            DW_MISSING_TOOL() << tool.front().toStdString() << " is missing";
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    // Back to MBR: the confirmation names the EFI system partition it removes, with its size,
    // and what it holds: Windows' boot files, which the way back writes to Windows anew, and the
    // Recovery folder, lost with it. The queue shows Windows alone.
    ASSERT_EQ(Queue("09_CConvGPT2MBRController", 0), 0);
    ASSERT_EQ(m_dialogs.size(), 1);
    EXPECT_TRUE(m_dialogs[0].contains(
        "They are removed, and everything on them is lost:\n"
        "\u2022 The EFI system partition \"BOOT\" (FAT32, 100 MB) holds Windows' boot files, which the BIOS boot "
        "files written to the Windows partition replace, and \\Recovery (3 MB), which is lost"))
        << m_dialogs[0].toStdString();
    EXPECT_TRUE(m_dialogs[0].contains("Windows partition, which becomes the active partition"))
        << m_dialogs[0].toStdString();
    EXPECT_EQ(ListOf(0), QStringList({"<b>Disk 0</b> (40.00 GB, Basic, MBR)", "* | Unallocated | Primary",
                                      "C: Windows | NTFS | Boot, Active, Primary"}));
    report = Apply();
    EXPECT_EQ(report.result, 0);
    EXPECT_TRUE(report.differences.isEmpty()) << report.differences.toStdString();
    const QVector<e2e::TableEntry> mbr = e2e::ReadTable(Image());
    ASSERT_EQ(mbr.size(), 1);
    EXPECT_EQ(mbr[0].start, kWindowsStart);
    EXPECT_EQ(mbr[0].type, "7");
    EXPECT_EQ(e2e::ProbeAt(Image(), kWindowsStart * kSector).value("TYPE"), "ntfs");
    // The BIOS boot files went into the Windows volume itself, which its checker finds sound.
    const QString windowsCopy = Path(QStringLiteral("windows.ntfs"));
    ASSERT_TRUE(
        e2e::ExtractRange(Image(), kWindowsStart * kSector, kWindowsEnd - kWindowsStart * kSector, windowsCopy));
    EXPECT_FALSE(e2e::NtfsCat(windowsCopy, "/bootmgr").isEmpty());
    EXPECT_TRUE(e2e::NtfsClean(windowsCopy, &verify)) << verify.toStdString();
    QFile::remove(windowsCopy);

    // To GPT again: the space the EFI system partition left becomes a new one, which the
    // confirmation says and the queue shows; applied, it is a FAT32 EFI system partition there,
    // and the Windows partition is as the way back left it.
    const QByteArray windowsBack = e2e::Fingerprint(Image(), kWindowsStart * kSector + 8192, kWindowsEnd);
    ASSERT_EQ(Queue("08_CConvMBR2GPTController", 0), 0);
    ASSERT_EQ(m_dialogs.size(), 1);
    EXPECT_TRUE(
        m_dialogs[0].contains("a new FAT32 partition of 100 MB is made for it in the free space just "
                              "before the Windows partition"))
        << m_dialogs[0].toStdString();
    EXPECT_EQ(ListOf(0),
              QStringList({"<b>Disk 0</b> (40.00 GB, Basic, GPT)", "*:  | FAT32 | System, EFI System Partition",
                           "C: Windows | NTFS | Boot, Data Partition"}));
    report = Apply();
    EXPECT_EQ(report.result, 0);
    EXPECT_TRUE(report.differences.isEmpty()) << report.differences.toStdString();
    EXPECT_TRUE(e2e::VerifyGpt(Image(), &verify)) << verify.toStdString();
    const QVector<e2e::TableEntry> again = e2e::ReadTable(Image());
    ASSERT_EQ(again.size(), 2);
    EXPECT_EQ(again[0].start, kBootStart);
    EXPECT_EQ(again[0].type, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
    EXPECT_EQ(e2e::ProbeAt(Image(), kBootStart * kSector).value("TYPE"), "vfat");
    EXPECT_EQ(again[1].start, kWindowsStart);
    EXPECT_EQ(e2e::Fingerprint(Image(), kWindowsStart * kSector + 8192, kWindowsEnd), windowsBack);
}

TEST_F(Conversion, AConversionTheEngineWouldRefuseIsRefusedInWordsWhenChosen) {
    // A partition to the disk's last sector without a file system that shows where it ends:
    // the backup GPT would overwrite its tail.
    UseDisks({FixtureDisk{QStringLiteral("tail.img"), 64 * MiB, QStringLiteral("label: dos\nstart=2048, type=7\n")}});
    ASSERT_EQ(Queue("08_CConvMBR2GPTController", 0), -8);
    ASSERT_EQ(m_dialogs.size(), 1);
    EXPECT_EQ(
        m_dialogs[0].toStdString(),
        "ConvertRefusedDialog: Convert to GPT - Disk 0 | Disk 0 - 64 MB, MBR | This disk cannot be converted to GPT. | "
        "The 63 MiB partition at sector 2048 reaches into the last 34 sectors, where the backup GPT goes, with its "
        "file system.");
    EXPECT_EQ(Manager()->GetDoneCount(), 0);

    // Five adjacent partitions too small to shrink: the fourth (ext4, which the refusal's own
    // table of names lacks) has no room for a logical partition's boot record. The refusal says
    // why, and names its file system as the list does.
    QString script = QStringLiteral("label: gpt\n");
    for (int i = 0; i < 5; ++i) script += QStringLiteral("start=%1, size=40960\n").arg(2048 + 40960 * i);
    UseDisks({FixtureDisk{QStringLiteral("five.img"), 128 * MiB, script,
                          QStringLiteral("[Volume@%1]\nFileSystem=EXT4\n").arg((2048 + 3 * 40960) * 512)}});
    ASSERT_EQ(ListOf(0).value(4).toStdString(), "*:  | EXT4 | Data Partition");
    ASSERT_EQ(Queue("09_CConvGPT2MBRController", 0), -8);
    ASSERT_EQ(m_dialogs.size(), 1);
    EXPECT_EQ(m_dialogs[0].toStdString(),
              "ConvertRefusedDialog: Convert to MBR - Disk 0 | Disk 0 - 128 MB, GPT | This disk cannot be converted to "
              "MBR. | An MBR table holds four primary partitions, so the partitions from the fourth on become logical "
              "partitions, and each of them needs free space in front of it for its boot record. This partition has "
              "none, and its file system cannot be shrunk here to make room. Unable to perform conversion. Please "
              "resize the partition (Letter:*; File system:EXT4; Size:20 MB) manually and retry.");
    EXPECT_EQ(Manager()->GetDoneCount(), 0);
}

}  // namespace
