// The explorer on FAT32, ext4 and NTFS partitions made and filled by the field's tools (mcopy,
// mkfs.ext4 -d, ntfscp): the folders it lists hold the files put there, with their sizes; opening
// a folder lists its content; nothing on the disk changes.
#include <QElapsedTimer>
#include <QTreeWidget>

#include "CatalogueFixture.h"

using namespace catalogue;

class Explorer : public CatalogueFixture {
protected:
    // Opens the explorer on the item, expands the folder named `open` (when given) and gives the
    // listing as "name size" lines (folders as "name/"), children indented under their folder.
    QString Browse(IManagerItem* item, const QString& open = QString()) {
        QString listing;
        WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
            auto* tree = window->findChild<QTreeWidget*>("explorer_tree");
            const auto waitFor = [&](int loaded) {
                QElapsedTimer timer;
                timer.start();
                while (window->property("loaded").toInt() < loaded && timer.elapsed() < 60000)
                    QCoreApplication::processEvents();
            };
            waitFor(1);
            if (!open.isEmpty())
                for (int i = 0; i < tree->topLevelItemCount(); ++i)
                    if (tree->topLevelItem(i)->text(0) == open) {
                        tree->topLevelItem(i)->setExpanded(true);
                        waitFor(2);
                    }
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                QTreeWidgetItem* top = tree->topLevelItem(i);
                const bool folder = top->childCount() > 0;
                listing += top->text(0) + (folder ? "/" : " " + top->toolTip(1)) + "\n";
                if (top->isExpanded())
                    for (int j = 0; j < top->childCount(); ++j)
                        listing += "  " + top->child(j)->text(0) + " " + top->child(j)->toolTip(1) + "\n";
            }
            return 1;
        });
        EXPECT_EQ(AddOperation("30_CExplorePartitionController", item), -8) << "the explorer queues nothing";
        return listing;
    }
};

TEST_F(Explorer, ListsTheFilesOfFatExtAndNtfs) {
    // FAT32 at 1 MiB and ext4 at 42 MiB (MakeMbrDisk), NTFS on a second disk.
    const QString mbr = MakeMbrDisk("files.img");
    const QString at = mbr + "@@" + QString::number(2048 * kSector);
    QFile small(m_dir.path() + "/small.txt");
    ASSERT_TRUE(small.open(QIODevice::WriteOnly));
    small.write(QByteArray(1234, 'x'));
    small.close();
    ASSERT_EQ(RunTool("mmd", {"-i", at, "::/Docs"}).exitCode, 0);
    ASSERT_EQ(RunTool("mcopy", {"-i", at, small.fileName(), "::/Docs/Read me.txt"}).exitCode, 0);
    ASSERT_EQ(RunTool("mcopy", {"-i", at, small.fileName(), "::/top.bin"}).exitCode, 0);

    const QString tree = m_dir.path() + "/tree";
    ASSERT_TRUE(QDir().mkpath(tree + "/photos"));
    ASSERT_TRUE(QFile::copy(small.fileName(), tree + "/photos/one.jpg"));
    ASSERT_TRUE(QFile::copy(small.fileName(), tree + "/notes.txt"));
    ASSERT_EQ(RunTool("mkfs.ext4", {"-q", "-F", "-L", "LOGICAL", "-d", tree, "-E",
                                    "offset=" + QString::number(86016 * kSector), mbr, "20M"})
                  .exitCode,
              0);

    const QString ntfs = MakeImage("ntfs.img", 64, "label: dos\nstart=2048, size=40960, type=7\n");
    const QString part = m_dir.path() + "/ntfs.part";
    QFile partFile(part);
    ASSERT_TRUE(partFile.open(QIODevice::WriteOnly) && partFile.resize(40960 * kSector));
    partFile.close();
    ASSERT_EQ(RunTool("mkntfs", {"-q", "-F", "-Q", "-p", "2048", part}).exitCode, 0);
    ASSERT_EQ(RunTool("ntfscp", {"-f", part, small.fileName(), "report.doc"}).exitCode, 0);
    ASSERT_EQ(
        RunTool("dd", {"if=" + part, "of=" + ntfs, "bs=512", "seek=2048", "conv=notrunc", "status=none"}).exitCode, 0);

    const QByteArray before = HashRange(mbr, 0, 128 * kMiB) + HashRange(ntfs, 0, 64 * kMiB);
    UseDisks({mbr, ntfs});
    EXPECT_EQ(Browse(Allocated(0)[0], "Docs").toStdString(), "Docs/\n  Read me.txt 1,234 bytes\ntop.bin 1,234 bytes\n");
    EXPECT_EQ(Browse(Allocated(0)[1], "photos").toStdString(),
              "photos/\n  one.jpg 1,234 bytes\nnotes.txt 1,234 bytes\n");
    EXPECT_EQ(Browse(Allocated(1)[0]).toStdString(), "report.doc 1,234 bytes\n");
    EXPECT_EQ(HashRange(mbr, 0, 128 * kMiB) + HashRange(ntfs, 0, 64 * kMiB), before) << "the explorer wrote";
}
