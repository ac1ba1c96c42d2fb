// Primary and logical conversions on an image made by sfdisk, mkfs.fat and mkfs.ext4: the table
// changes (sfdisk reads the partitions where they were, inside or outside the extended
// partition), the data does not (hashes of every sector but the FAT boot sector's
// hidden-sectors field, and fsck), the FAT boot sector and its backup carry the new
// hidden-sectors value; undo and redo go through the queue; the apply's question names the
// partitions; a refused conversion says why.
#include <QLabel>

#include "CBPPopWnd.h"
#include "CBPPushBtn.h"
#include "CatalogueFixture.h"

using namespace catalogue;

namespace {
uint32_t Le32(const QByteArray& bytes, int at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.constData() + at, 4);
    return v;
}

// The partitions sfdisk lists: start -> (type, whether it lies inside the extended partition).
std::map<int64_t, std::pair<QString, bool>> Listed(const QString& image) {
    std::map<int64_t, std::pair<QString, bool>> out;
    int64_t extStart = -1, extEnd = -1;
    const QJsonArray parts = SfdiskTable(image).value("partitions").toArray();
    for (const QJsonValue& v : parts) {
        const QJsonObject p = v.toObject();
        if (p.value("type").toString() == "5" || p.value("type").toString() == "f") {
            extStart = p.value("start").toInt();
            extEnd = extStart + p.value("size").toInt();
        }
    }
    for (const QJsonValue& v : parts) {
        const QJsonObject p = v.toObject();
        const int64_t start = p.value("start").toInt();
        const QString type = p.value("type").toString();
        if (type == "5" || type == "f") continue;
        out[start] = {type, start >= extStart && start < extEnd};
    }
    return out;
}
}  // namespace

class PartitionKindImages : public CatalogueFixture {
protected:
    IManagerItem* PartitionAt(int64_t start) {
        for (IManagerItem* part : Allocated(0))
            if (InterfaceCast<IPartitionEntry>(part)->GetStartSector() == start) return part;
        return nullptr;
    }
    bool IsPrimary(int64_t start) {
        IManagerItem* part = PartitionAt(start);
        return part && InterfaceCast<IPartitionEntry>(part)->IsPrimary();
    }
};

TEST_F(PartitionKindImages, PrimaryBecomesLogicalAndLogicalPrimaryWithTheDataInPlace) {
    const QString image = MakeMbrDisk("kinds.img");
    // Everything but the FAT boot sectors' hidden-sectors field must stay byte for byte.
    const QByteArray fatBody = HashRange(image, (2048 + 7) * kSector, 81920 * kSector - 7 * kSector);
    const QByteArray extBefore = HashRange(image, 86016 * kSector, 40960 * kSector);
    UseDisks({image});
    ASSERT_TRUE(IsPrimary(2048));
    ASSERT_FALSE(IsPrimary(86016));

    AnswerWith({});
    ASSERT_EQ(AddOperation("14_ConvertPrimary2LogicalController", PartitionAt(2048)), 0);
    EXPECT_FALSE(IsPrimary(2048));
    AddOperation("CUndoLastChangeController", nullptr);
    EXPECT_TRUE(IsPrimary(2048));
    AddOperation("CRedoLastChangeController", nullptr);
    EXPECT_FALSE(IsPrimary(2048));
    // The ext4 partition is now the last logical one: it may leave the container.
    ASSERT_EQ(AddOperation("13_ConvertLogical2PrimaryController", PartitionAt(86016)), 0);
    EXPECT_TRUE(IsPrimary(86016));
    // The apply's question names each partition as it names every other one, not by its sector.
    QString question;
    WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
        for (QLabel* label : window->findChildren<QLabel*>("id_opdlg_text")) question += label->text();
        return 0;
    });
    AddOperation("CApplyChangesController", nullptr);
    EXPECT_EQ(question.toStdString(),
              "These 2 operations are written to the disks, in this order:\n"
              "\u2022 Make the partition logical \u2013 Partition 1 on Disk 0\n"
              "\u2022 Make the partition primary \u2013 Partition 2 on Disk 0\n\n"
              "Apply them now?");
    ASSERT_EQ(Apply(), 0);

    const auto listed = Listed(image);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed.at(2048), std::make_pair(QString("c"), true));
    EXPECT_EQ(listed.at(86016), std::make_pair(QString("83"), false));
    EXPECT_EQ(RunTool("sfdisk", {"-V", image}).exitCode, 0);
    EXPECT_EQ(HashRange(image, (2048 + 7) * kSector, 81920 * kSector - 7 * kSector), fatBody);
    EXPECT_EQ(HashRange(image, 86016 * kSector, 40960 * kSector), extBefore);
    // A logical partition's hidden sectors count from its boot record, in both boot sectors.
    const auto* fat = InterfaceCast<IPartitionEntry>(PartitionAt(2048));
    ASSERT_NE(fat, nullptr);
    const QByteArray boot = ReadBytes(image, 2048 * kSector, 7 * kSector);
    EXPECT_EQ(Le32(boot, 28), uint32_t(const_cast<IPartitionEntry*>(fat)->GetRelativeSectors()));
    EXPECT_EQ(Le32(boot, 6 * kSector + 28), Le32(boot, 28));
    const QString part = m_dir.path() + "/fat.part";
    ASSERT_EQ(
        RunTool("dd", {"if=" + image, "of=" + part, "bs=512", "skip=2048", "count=81920", "status=none"}).exitCode, 0);
    EXPECT_EQ(RunTool("fsck.fat", {"-n", part}).exitCode, 0);
    EXPECT_EQ(RunTool("e2fsck", {"-f", "-n", image + "?offset=" + QString::number(86016 * kSector)}).exitCode, 0);
}

// A logical partition between two others cannot leave the container: the window says why and
// its main button stays disabled; nothing is queued.
TEST_F(PartitionKindImages, AMiddleLogicalPartitionIsRefusedWithItsReason) {
    const QString image = MakeImage("three.img", 64,
                                    "label: dos\nstart=2048, size=120832, type=5\n"
                                    "start=4096, size=8192, type=83\nstart=16384, size=8192, type=83\n"
                                    "start=28672, size=8192, type=83\n");
    UseDisks({image});
    QString reason;
    bool enabled = true;
    WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
        if (auto* line = window->findChild<QLabel*>("id_opdlg_reason")) reason = line->text();
        if (auto* pop = qobject_cast<CBPPopWnd*>(window)) enabled = pop->GetBtn(CBPPopWnd::Ok)->isEnabled();
        return 0;
    });
    EXPECT_EQ(AddOperation("13_ConvertLogical2PrimaryController", PartitionAt(16384)), -8);
    EXPECT_EQ(reason.toStdString(), "Only the first or the last logical partition can become primary.");
    EXPECT_FALSE(enabled);
    EXPECT_EQ(Manager()->GetDoneCount(), 0);
}
