// The queue as the window drives it, on images read back by sfdisk and sgdisk: deleting a GPT
// partition leaves every other entry in its slot and a new partition takes the first free one,
// an ext4 partition created on GPT is typed as a Linux file system, and the apply question names
// each waiting operation before anything is written.
#include <QLabel>

#include "ImageFixture.h"

using namespace imagetest;

namespace {

constexpr char kLinuxData[] = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
constexpr char kBasicData[] = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

// A partition of an image as sfdisk reads it: its entry number (the node's suffix), start,
// size, type and name.
struct Read {
    int entry;
    int start;
    int size;
    QString type;
    QString name;
    bool operator==(const Read& o) const {
        return entry == o.entry && start == o.start && size == o.size && type == o.type && name == o.name;
    }
};

void PrintTo(const Read& r, std::ostream* out) {
    *out << "{" << r.entry << ", " << r.start << ", " << r.size << ", " << r.type.toStdString() << ", \""
         << r.name.toStdString() << "\"}";
}

QVector<Read> ReadBack(const QString& image) {
    QVector<Read> out;
    for (const QJsonValue& value : SfdiskPartitions(image)) {
        const QJsonObject p = value.toObject();
        out.push_back({p.value("node").toString().mid(image.size()).toInt(), p.value("start").toInt(),
                       p.value("size").toInt(), p.value("type").toString(), p.value("name").toString()});
    }
    return out;
}

class QueueOnImages : public ImageFixture {
protected:
    // The partition of disk 0 starting at `sector`.
    static IManagerItem* PartitionAt(int64_t sector) {
        QVector<CDiskPartInfo> list;
        BuildDiskPartInfoList(list, Current(), true);
        for (const PartInfo& entry : list.value(0).partitions) {
            auto* place = entry.item ? InterfaceCast<IPartitionEntry>(entry.item) : nullptr;
            if (place && entry.partitionType != 0 && place->GetStartSector() == sector) return entry.item;
        }
        return nullptr;
    }
    // The free space of disk 0 holding `sector` (the map's and list's entry).
    static IManagerItem* FreeAt(int64_t sector) {
        QVector<CDiskPartInfo> list;
        BuildDiskPartInfoList(list, Current(), true);
        for (const PartInfo& entry : list.value(0).partitions) {
            auto* place = entry.item ? InterfaceCast<IPartitionEntry>(entry.item) : nullptr;
            if (place && entry.partitionType == 0 && place->GetStartSector() <= sector &&
                sector < place->GetStartSector() + place->GetSectorCount())
                return entry.item;
        }
        return nullptr;
    }
    static int Apply() {
        AddOperation("CApplyChangesController", nullptr);
        EXPECT_TRUE(PanelHost::LastApplyReport().differences.isEmpty())
            << PanelHost::LastApplyReport().differences.toStdString();
        return PanelHost::LastApplyReport().result;
    }
    static void ExpectSgdiskVerifies(const QString& image) {
        const ToolResult verify = RunTool("sgdisk", {"-v", image});
        EXPECT_EQ(verify.exitCode, 0) << verify.output.toStdString();
        EXPECT_TRUE(verify.output.contains("No problems found")) << verify.output.toStdString();
    }
};

TEST_F(QueueOnImages, DeletingAGptPartitionKeepsEveryOtherEntryInItsSlot) {
    const QString image = MakeImage("gpt.img", 128,
                                    "label: gpt\n"
                                    "start=2048, size=32768, name=one\n"
                                    "start=34816, size=32768, name=two\n"
                                    "start=67584, size=32768, name=three\n"
                                    "start=100352, size=32768, name=four\n");
    const QVector<Read> before = ReadBack(image);
    ASSERT_EQ(before.size(), 4);
    UseDisks({image});

    // The second and the first go: three and four stay entries 3 and 4.
    AnswerWith({});
    ASSERT_EQ(AddOperation("05_CDeletePartitionController", PartitionAt(34816)), 0);
    ASSERT_EQ(AddOperation("05_CDeletePartitionController", PartitionAt(2048)), 0);
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(ReadBack(image), QVector<Read>({before[2], before[3]}));
    ExpectSgdiskVerifies(image);

    // Read anew, a partition created in the first gap takes the first free entry; the others
    // stay where they are. Created as ext4, it is a Linux file-system partition.
    UseDisks({image});
    AnswerWith({{"sizeMiB", 16}, {"fileSystem", int(devmodel::kFsExt4)}, {"label", "LIN"}, {"letter", 0}});
    ASSERT_EQ(AddOperation("07_CCreateController", FreeAt(2048)), 0);
    AnswerWith({{"sizeMiB", 16}, {"fileSystem", int(devmodel::kFsNtfs)}, {"label", "WIN"}, {"letter", 0}});
    ASSERT_EQ(AddOperation("07_CCreateController", FreeAt(34816)), 0);
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(ReadBack(image),
              QVector<Read>({{1, 2048, 32768, kLinuxData, ""}, {2, 34816, 32768, kBasicData, ""}, before[2], before[3]}));
    EXPECT_EQ(Probe(image, 2048 * 512)["TYPE"], "ext4");
    EXPECT_EQ(Probe(image, 34816 * 512)["TYPE"], "ntfs");
    ExpectSgdiskVerifies(image);
}

TEST_F(QueueOnImages, TheApplyQuestionNamesEveryWaitingOperation) {
    const QString image = MakeImage("gpt.img", 128,
                                    "label: gpt\n"
                                    "start=2048, size=8192, name=one\n"
                                    "start=10240, size=8192, name=two\n");
    UseDisks({image});
    AnswerWith({{"sizeMiB", 16}, {"fileSystem", int(devmodel::kFsNtfs)}, {"label", "DATA"}, {"letter", 0}});
    ASSERT_EQ(AddOperation("07_CCreateController", FreeAt(18432)), 0);
    AnswerWith({});
    ASSERT_EQ(AddOperation("05_CDeletePartitionController", PartitionAt(10240)), 0);

    // Declined: the question listed both, and nothing was written.
    QString question;
    WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->objectName() == "id_opdlg_text") question += label->text();
        return 0;
    });
    AddOperation("CApplyChangesController", nullptr);
    EXPECT_EQ(question.toStdString(),
              "These 2 operations are written to the disks, in this order:\n"
              "\u2022 Create partition (NTFS) \u2013 Unallocated space on Disk 0\n"
              "\u2022 Delete partition \u2013 Partition 2 on Disk 0\n\n"
              "Apply them now?");
    EXPECT_EQ(Manager()->GetDoneCount(), 2);
    EXPECT_EQ(ReadBack(image).size(), 2);
}

}  // namespace
