// What the start's notice promises about a disk that a file beside it blocks (a link, or a
// damaged record, in the place of its move journal): the disk "cannot be moved, resized,
// formatted or cloned while this file lies beside it". Every controller of those families is
// refused in words on that disk when it is chosen, naming the file, and nothing is queued; an
// operation queued before the file appeared is refused at Apply, naming it, and no byte of either
// disk is written. Images made by sfdisk and mkfs; their bytes compared before and after.
#include "FileSystemKit.h"
#include "operations/ImageFixture.h"
#include "support/MissingTool.h"

#include <unistd.h>

#include <functional>

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;
constexpr int kDiskMiB = 128;
// Disk 0: a FAT16 partition on a 1 MiB boundary, an ext4 one right behind it one sector off the
// boundary (Align offers to move it), free space behind that.
constexpr int64_t kFatStart = 2048, kExtStart = 43009, kPartSectors = 40960;

std::string S(const QString& text) { return text.toStdString(); }

// The key the clone dialog gives an item in its lists: "<disk>:<first sector>".
QString KeyOf(IManagerItem* item) {
    auto* entry = InterfaceCast<IPartitionEntry>(item);
    auto* disk = InterfaceCast<IDiskEntry>(item->GetParent());
    return QStringLiteral("%1:%2").arg(disk->GetDiskNumber()).arg(entry->GetStartSector());
}
}  // namespace

class BlockedDiskOffers : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
        m_data = m_disks + "/data.img";
        m_empty = m_disks + "/empty.img";
        ASSERT_TRUE(copytest::MakeImage(S(m_data), kDiskMiB * kMiB,
                                        "label: dos\nstart=2048, size=40960, type=6\nstart=43009, size=40960, "
                                        "type=83\n"));
        std::string why;
        ASSERT_TRUE(copytest::MakeFileSystem(S(m_data), kFatStart * 512, kPartSectors * 512, "fat16",
                                             copytest::SampleFiles(3, 4, 64 * 1024, true), "FAT", &why))
            << why;
        ASSERT_TRUE(copytest::MakeFileSystem(S(m_data), kExtStart * 512, kPartSectors * 512, "ext4",
                                             copytest::SampleFiles(4, 4, 64 * 1024, true), "EXT", &why))
            << why;
        ASSERT_TRUE(copytest::MakeImage(S(m_empty), kDiskMiB * kMiB, "label: dos\n"));
        UseDisks({m_data, m_empty});
        m_outside = m_dir.path() + "/outside.bin";
        QFile outside(m_outside);
        ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
        outside.write(QByteArray("DWMOVEJ1") + QByteArray(4096, '\x5A'));
    }

    // The file that blocks the disk: a link to a file elsewhere, or a damaged journal, in the
    // place of the disk's move journal. Its path.
    QString Block(const QString& image, bool link) {
        const QString journal = image + ".move-journal";
        if (link) {
            EXPECT_EQ(::symlink(m_outside.toUtf8().constData(), journal.toUtf8().constData()), 0);
        } else {
            QFile file(journal);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("DWMOVEJ1") + QByteArray(4096, '\x33'));
        }
        return journal;
    }

    std::pair<std::string, std::string> Hashes() const {
        return {copytest::Sha256(S(m_data), 0, kDiskMiB * kMiB), copytest::Sha256(S(m_empty), 0, kDiskMiB * kMiB)};
    }

    static IManagerItem* PartitionAt(int disk, int64_t sector) {
        for (int i = 0; i < 8; ++i) {
            IManagerItem* item = Entry(disk, i);
            auto* entry = item ? InterfaceCast<IPartitionEntry>(item) : nullptr;
            if (entry && entry->GetPartitionType() != 0 && entry->GetStartSector() == sector) return item;
        }
        return nullptr;
    }
    static IManagerItem* FreeSpaceOf(int disk) {
        for (int i = 0; i < 8; ++i)
            if (IManagerItem* item = Entry(disk, i))
                if (InterfaceCast<IPartitionEntry>(item)->GetPartitionType() == 0) return item;
        return nullptr;
    }

    QString m_data, m_empty, m_outside;
};

// Each family the notice names, chosen on the blocked disk (the clones also onto it): refused in
// words that name the file, nothing queued, nothing written.
TEST_F(BlockedDiskOffers, EveryOperationTheNoticeNamesIsRefusedWhenChosen) {
    struct Case {
        const char* controller;
        std::function<IManagerItem*()> item;
        std::map<QString, QVariant> fields;  // the clone dialog's choices
        int blockedDisk;
    };
    const std::function<IManagerItem*()> fat = [] { return PartitionAt(0, kFatStart); };
    const std::function<IManagerItem*()> ext = [] { return PartitionAt(0, kExtStart); };
    const std::function<IManagerItem*()> disk0 = [] { return Disk(0); };
    const Case cases[] = {
        {"04_CFormatPartitionController", fat, {}, 0},
        {"010_CMoveResizeController", ext, {}, 0},
        {"10_CPartAlignController", ext, {}, 0},
        {"011_CAllocateController", fat, {}, 0},
        {"009_CAdjustDiskLayoutController", disk0, {}, 0},
        {"15_CConvertPartitionController", fat, {}, 0},
        {"03_MergePartitionController", fat, {}, 0},
        {"02_CCloneController", fat, {{"cloneKind", "partition"}}, 0},
        {"02_CCloneController", fat, {{"cloneKind", "partition"}}, 1},
        {"02_CCloneController", disk0, {{"cloneKind", "disk"}}, 0},
        {"02_CCloneController", disk0, {{"cloneKind", "disk"}}, 1},
    };
    const auto before = Hashes();
    for (const bool link : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.controller) + " on disk " + std::to_string(c.blockedDisk) +
                         (link ? ", a link" : ", a damaged journal"));
            IManagerItem* item = c.item();
            ASSERT_NE(item, nullptr);
            ASSERT_TRUE(Controller(c.controller)->IsApplicable(item)) << "offered on the fixture";
            const QString file = Block(c.blockedDisk == 0 ? m_data : m_empty, link);
            QString said;
            WidgetKit::SetModalAnswerer([&](QWidget* window, const QString& text) {
                for (const auto& [name, value] : c.fields)
                    if (auto* box = window->findChild<QComboBox*>(name)) box->setCurrentIndex(box->findData(value));
                if (auto* target = window->findChild<QComboBox*>("cloneTarget")) {
                    const QString key =
                        c.fields.at("cloneKind") == "disk" ? QStringLiteral("1") : KeyOf(FreeSpaceOf(1));
                    const int at = target->findData(key);
                    if (at >= 0) target->setCurrentIndex(at);
                }
                said += text + '\n' + ShownReason(window) + '\n';
                return 0;
            });
            EXPECT_EQ(AddOperation(c.controller, item), -8);
            EXPECT_TRUE(said.contains(QStringLiteral("Disk %1 cannot be moved, resized, formatted or cloned while "
                                                     "this file lies beside it")
                                          .arg(c.blockedDisk)) &&
                        said.contains(file) && said.contains(link ? "it is a link" : "it is damaged"))
                << S(said);
            EXPECT_EQ(Manager()->GetCount(), 0);
            ASSERT_EQ(::unlink(file.toUtf8().constData()), 0);
        }
    }
    EXPECT_EQ(Hashes(), before);
}

// Queued while nothing blocked the disk, then a file appears beside it: the apply is refused,
// naming the file, before anything is written.
TEST_F(BlockedDiskOffers, AnOperationQueuedBeforeTheFileAppearedIsRefusedAtApply) {
    using Fields = std::map<QString, QVariant>;
    struct Case {
        const char* controller;
        std::function<IManagerItem*()> item;
        std::function<Fields()> fields;
        int blockedDisk;
    };
    const Case cases[] = {
        {"04_CFormatPartitionController", [] { return PartitionAt(0, kFatStart); }, [] { return Fields{}; }, 0},
        {"010_CMoveResizeController", [] { return PartitionAt(0, kExtStart); },
         [] {
             return Fields{{"sizeMiB", 30}};
         },
         0},
        {"02_CCloneController", [] { return PartitionAt(0, kFatStart); },
         [] {
             return Fields{{"cloneKind", "partition"}, {"cloneTarget", KeyOf(FreeSpaceOf(1))}};
         },
         1},
    };
    const auto before = Hashes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controller);
        AnswerWith(c.fields());
        ASSERT_EQ(AddOperation(c.controller, c.item()), 0);
        const QString file = Block(c.blockedDisk == 0 ? m_data : m_empty, true);
        AnswerWith({});
        AddOperation("CApplyChangesController", nullptr);
        const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
        EXPECT_NE(report.result, 0);
        EXPECT_TRUE(report.reason.contains(QStringLiteral("Disk %1 cannot be moved").arg(c.blockedDisk)) &&
                    report.reason.contains(file))
            << S(report.reason);
        EXPECT_EQ(Hashes(), before) << "nothing written";
        ASSERT_EQ(::unlink(file.toUtf8().constData()), 0);
        Manager()->DiscardAllOperations();
        UseDisks({m_data, m_empty});
    }
}
