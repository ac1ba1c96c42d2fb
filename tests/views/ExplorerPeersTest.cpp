// The Explorer and Properties, opened from the disk map's context menu as a person opens them,
// on a FAT32 and an NTFS volume made and filled by the file systems' own tools (mkfs.fat and
// mcopy, mkntfs and ntfscp): the names and sizes the Explorer lists are those mdir and ntfsls
// list, and the used space Properties shows is what minfo with fsck.fat -n, and ntfsinfo count.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <map>

#include "support/MissingTool.h"
#include "ViewFixture.h"
#include "ViewProbe.h"
#include "shell/diskmap/CDiskPartGroup.h"
#include "shell/diskmap/CPartitionBox.h"
#include "shell/diskpanel/CDiskOperationFrame.h"
#include "shell/diskpanel/CMainDiskPanel.h"

namespace {

using viewtest::FixtureDisk;
using viewtest::MiB;

constexpr int64_t kStart = 1 * MiB;
constexpr int64_t kLength = 80 * MiB;

// A tool's standard output; the exit status in *status.
QString Tool(const QString& program, const QStringList& arguments, int* status = nullptr) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForFinished(120000);
    if (status) *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

class ExplorerPeers : public viewtest::ViewFixture {
protected:
    // The program's folder is its current folder, where the hub finds the menus' entries.
    void SetUp() override {
        ViewFixture::SetUp();
        for (const char* tool :
             {"sfdisk", "mkfs.fat", "mcopy", "mdir", "minfo", "fsck.fat", "mkntfs", "ntfscp", "ntfsls", "ntfsinfo"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                DW_MISSING_TOOL() << tool << " is missing";
        m_folder = QDir::currentPath();
        QDir::setCurrent(guitest::DistFolder() + QStringLiteral("/bin"));
        CUIPublic::ReloadConfigIni();
    }
    void TearDown() override {
        guitest::RefuseModals();
        QDir::setCurrent(m_folder);
        CUIPublic::ReloadConfigIni();
        ViewFixture::TearDown();
    }

    // A sparse image with one MBR partition of that type at kStart.
    QString Image(const QString& name, const QString& type) {
        const QString image = Path(name);
        QFile file(image);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(96 * MiB));
        file.close();
        QProcess sfdisk;
        sfdisk.start(QStringLiteral("sfdisk"), {QStringLiteral("-q"), image});
        sfdisk.write(
            QStringLiteral("label: dos\nstart=2048, size=%1, type=%2\n").arg(kLength / 512).arg(type).toUtf8());
        sfdisk.closeWriteChannel();
        sfdisk.waitForFinished();
        EXPECT_EQ(sfdisk.exitCode(), 0);
        return image;
    }

    // Chooses the entry of the box's context menu and hands each window it opens to `window`.
    void Choose(CMainDiskPanel& panel, CPartitionBox* box, const QString& entry,
                const std::function<void(QWidget*)>& window) {
        QTest::mouseClick(box, Qt::LeftButton);
        bool opened = false;
        guitest::AnswerModals([&](QWidget* shown, const QString&) {
            if (auto* menu = qobject_cast<QMenu*>(shown)) {
                QStringList texts;
                for (QAction* action : menu->actions()) {
                    texts << action->text();
                    if (action->text() == entry) emit menu->triggered(action);
                }
                m_menus << texts.join(QStringLiteral(", "));
                return -1;
            }
            opened = true;
            window(shown);
            return 1;
        });
        panel.slotPopupContextMenu(QPoint(), false);
        guitest::RefuseModals();
        EXPECT_TRUE(opened) << entry.toStdString() << " opened no window; menus: " << m_menus.join(" / ").toStdString();
    }

    // What the Explorer lists at the volume's root: name -> size in bytes (-1 for a folder).
    std::map<QString, qint64> Explore(CMainDiskPanel& panel, CPartitionBox* box) {
        std::map<QString, qint64> listed;
        Choose(panel, box, QStringLiteral("Explorer"), [&](QWidget* window) {
            QElapsedTimer timer;
            timer.start();
            while (window->property("loaded").toInt() < 1 && timer.elapsed() < 60000) QCoreApplication::processEvents();
            auto* tree = window->findChild<QTreeWidget*>(QStringLiteral("explorer_tree"));
            ASSERT_NE(tree, nullptr);
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = tree->topLevelItem(i);
                const QString size = item->toolTip(1);  // "1,234 bytes"; empty for a folder
                listed[item->text(0)] =
                    size.isEmpty() ? -1 : QString(size).remove(QRegularExpression("[^0-9]")).toLongLong();
            }
        });
        return listed;
    }

    // The used space Properties shows, in bytes (the figure in its "(... bytes)").
    qint64 UsedSpace(CMainDiskPanel& panel, CPartitionBox* box) {
        QString used;
        Choose(panel, box, QStringLiteral("Properties"), [&](QWidget* window) {
            if (auto* label = window->findChild<QLabel*>(QStringLiteral("prop_used"))) used = label->text();
        });
        const QRegularExpressionMatch bytes = QRegularExpression(QStringLiteral("([0-9][0-9,]*) bytes")).match(used);
        EXPECT_TRUE(bytes.hasMatch()) << used.toStdString();
        return bytes.captured(1).remove(QLatin1Char(',')).toLongLong();
    }

    QString m_folder;
    QStringList m_menus;
};

TEST_F(ExplorerPeers, TheExplorerAndPropertiesShowWhatTheFileSystemsToolsRead) {
    QDir().mkpath(Path(QStringLiteral("files")));
    const QString small = Path(QStringLiteral("files/small.txt")), large = Path(QStringLiteral("files/large.bin"));
    {
        QFile a(small), b(large);
        ASSERT_TRUE(a.open(QIODevice::WriteOnly) && b.open(QIODevice::WriteOnly));
        a.write(QByteArray(1234, 'x'));
        b.write(QByteArray(3 * MiB + 17, 'y'));
    }
    // FAT32 made where the partition lies, filled by mcopy.
    const QString fat = Image(QStringLiteral("fat32.img"), QStringLiteral("c"));
    const QString fatAt = fat + QStringLiteral("@@") + QString::number(kStart);
    int status = 0;
    Tool(QStringLiteral("mkfs.fat"),
         {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-n"), QStringLiteral("FATVOL"),
          QStringLiteral("--offset"), QString::number(kStart / 512), fat, QString::number(kLength / 1024)},
         &status);
    ASSERT_EQ(status, 0);
    Tool(QStringLiteral("mmd"), {QStringLiteral("-i"), fatAt, QStringLiteral("::/Docs")}, &status);
    ASSERT_EQ(status, 0);
    for (const auto& [from, to] :
         {std::pair{small, QStringLiteral("::/Read me.txt")}, std::pair{large, QStringLiteral("::/LARGE.BIN")},
          std::pair{small, QStringLiteral("::/Docs/inner.txt")}}) {
        Tool(QStringLiteral("mcopy"), {QStringLiteral("-i"), fatAt, from, to}, &status);
        ASSERT_EQ(status, 0) << to.toStdString();
    }
    // NTFS made by mkntfs on a file of its own, filled by ntfscp, placed into the partition.
    const QString ntfs = Image(QStringLiteral("ntfs.img"), QStringLiteral("7"));
    const QString part = Path(QStringLiteral("ntfs.part"));
    {
        QFile file(part);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(kLength));
    }
    Tool(QStringLiteral("mkntfs"),
         {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-Q"), QStringLiteral("-L"),
          QStringLiteral("NTFSVOL"), QStringLiteral("-p"), QString::number(kStart / 512), part},
         &status);
    ASSERT_EQ(status, 0);
    for (const auto& [from, to] :
         {std::pair{small, QStringLiteral("Read me.txt")}, std::pair{large, QStringLiteral("Large file.bin")}}) {
        Tool(QStringLiteral("ntfscp"), {QStringLiteral("-f"), part, from, to}, &status);
        ASSERT_EQ(status, 0) << to.toStdString();
    }
    Tool(QStringLiteral("dd"),
         {QStringLiteral("if=") + part, QStringLiteral("of=") + ntfs, QStringLiteral("bs=1M"), QStringLiteral("seek=1"),
          QStringLiteral("conv=notrunc,sparse"), QStringLiteral("status=none")},
         &status);
    ASSERT_EQ(status, 0);

    // What the tools read. mdir: "NAME EXT size date time [long name]"; ntfsls -l: "size date
    // name"; fsck.fat -n -v: "n files, used/total clusters"; ntfsinfo -m: cluster size, the
    // volume's clusters and the free ones.
    std::map<QString, qint64> fatTools, ntfsTools;
    for (const QString& line :
         Tool(QStringLiteral("mdir"), {QStringLiteral("-i"), fatAt, QStringLiteral("::/")}).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m =
            QRegularExpression(
                QStringLiteral("^(\\S+)\\s+(\\S*)\\s+(<DIR>|\\d+)\\s+\\d{4}-\\d\\d-\\d\\d\\s+\\S+(?:\\s+(.+))?$"))
                .match(line.trimmed());
        if (!m.hasMatch()) continue;
        const QString name = !m.captured(4).isEmpty()  ? m.captured(4)
                             : m.captured(2).isEmpty() ? m.captured(1)
                                                       : m.captured(1) + QLatin1Char('.') + m.captured(2);
        fatTools[name] = m.captured(3) == QLatin1String("<DIR>") ? -1 : m.captured(3).toLongLong();
    }
    for (const QString& line : Tool(QStringLiteral("ntfsls"), {QStringLiteral("-l"), part}).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^\\s*(\\d+)\\s+\\S+\\s+\\d+\\s+\\S+\\s+\\d+\\s+(.+)$")).match(line);
        if (m.hasMatch()) ntfsTools[m.captured(2)] = m.captured(1).toLongLong();
    }
    ASSERT_EQ(fatTools.size(), 3u) << "mdir's listing was not understood";
    ASSERT_EQ(ntfsTools.size(), 2u) << "ntfsls's listing was not understood";
    FixtureDisk fatDisk, ntfsDisk;
    fatDisk.image = QStringLiteral("disk-fat32.img");
    fatDisk.copyOf = fat;
    ntfsDisk.image = QStringLiteral("disk-ntfs.img");
    ntfsDisk.copyOf = ntfs;
    UseDisks({fatDisk, ntfsDisk});
    CDiskOperationFrame frame;
    frame.resize(1200, 700);
    frame.SetManager(Model());
    frame.show();
    QCoreApplication::processEvents();
    CMainDiskPanel& panel = *frame.GetDiskPanel();
    CPartitionBox* fatBox = nullptr;
    CPartitionBox* ntfsBox = nullptr;
    for (const viewtest::MapBox& box : viewtest::MapBoxes(panel.GetDiskMap())) {
        if (box.text.contains(QStringLiteral("FATVOL"))) fatBox = box.box;
        if (box.text.contains(QStringLiteral("NTFSVOL"))) ntfsBox = box.box;
    }
    ASSERT_NE(fatBox, nullptr);
    ASSERT_NE(ntfsBox, nullptr);
    EXPECT_EQ(Explore(panel, fatBox), fatTools);
    EXPECT_EQ(Explore(panel, ntfsBox), ntfsTools);
    // Used space as the tools count it: FAT's reserved sectors and tables (minfo) and the clusters
    // fsck.fat finds in use; NTFS's clusters less the free ones (ntfsinfo).
    const auto number = [](const QString& text, const QString& pattern) {
        const QRegularExpressionMatch m = QRegularExpression(pattern).match(text);
        EXPECT_TRUE(m.hasMatch()) << pattern.toStdString() << " in " << text.toStdString();
        return m.captured(1).toLongLong();
    };
    const QString layout = Tool(QStringLiteral("minfo"), {QStringLiteral("-i"), fatAt});
    const qint64 sector = number(layout, QStringLiteral("sector size: (\\d+) bytes"));
    const qint64 clusterBytes = sector * number(layout, QStringLiteral("cluster size: (\\d+) sectors"));
    const qint64 tables =
        number(layout, QStringLiteral("reserved \\(boot\\) sectors: (\\d+)")) +
        number(layout, QStringLiteral("fats: (\\d+)")) * number(layout, QStringLiteral("fatlen=(\\d+)"));
    const QString fatPart = Path(QStringLiteral("fat32.part"));
    Tool(QStringLiteral("dd"),
         {QStringLiteral("if=") + fat, QStringLiteral("of=") + fatPart, QStringLiteral("bs=1M"),
          QStringLiteral("skip=1"), QStringLiteral("count=%1").arg(kLength / MiB), QStringLiteral("status=none")},
         &status);
    ASSERT_EQ(status, 0);
    const QString checked = Tool(QStringLiteral("fsck.fat"), {QStringLiteral("-n"), QStringLiteral("-v"), fatPart});
    const qint64 fatUsed =
        tables * sector + number(checked, QStringLiteral("files, (\\d+)/\\d+ clusters")) * clusterBytes;
    const QString info = Tool(QStringLiteral("ntfsinfo"), {QStringLiteral("-m"), part});
    const qint64 ntfsUsed = (number(info, QStringLiteral("Volume Size in Clusters: (\\d+)")) -
                             number(info, QStringLiteral("Free Clusters: (\\d+)"))) *
                            number(info, QStringLiteral("Cluster Size: (\\d+)"));
    EXPECT_EQ(UsedSpace(panel, fatBox), fatUsed);
    EXPECT_EQ(UsedSpace(panel, ntfsBox), ntfsUsed);
}

}  // namespace
