// Dynamic volumes in the catalogue, on the Windows-made disks: a volume's properties give the
// size and used space the list and map show; a simple volume (the mirror's other side once the
// GPT side was converted to basic) is offered what works on its file system in place, and its
// label changes where it lies without touching the group's database.
#include <QLabel>

#include "CatalogueFixture.h"
#include "LdmConvertToBasic.h"
#include "LdmVolumeRecord.h"
#include "PartitionSnapshot.h"
#include "../dynamic/LdmFixtures.h"

using namespace catalogue;

class CatalogueDynamic : public CatalogueFixture {
protected:
    void SetUp() override {
        CatalogueFixture::SetUp();
        if (RunTool(QStringLiteral("sh"),
                    {QStringLiteral("-c"), QStringLiteral("command -v tar && command -v ldmtool")})
                .exitCode != 0)
            DW_MISSING_TOOL() << "tar or ldmtool is missing";
        const QString failure = ldmfixtures::Extract(m_disks);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
    QString Image(const char* name) const { return m_disks + "/ldm-2008r2-" + name + ".img"; }
    // Runs the controller on the item and gives the "prop_*" values its window showed.
    std::map<QString, QString> Properties(IManagerItem* item) {
        std::map<QString, QString> shown;
        WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
            for (QLabel* label : window->findChildren<QLabel*>())
                if (label->objectName().startsWith("prop_")) shown[label->objectName().mid(5)] = label->text();
            return 1;
        });
        EXPECT_EQ(AddOperation("31_CPartitionPropertiesController", item), -8) << "a properties window queues nothing";
        return shown;
    }
};

// A dynamic volume's properties give the size and used space of the whole volume, as the disk
// list and map show it from the same record, on every member; and the member's own size.
TEST_F(CatalogueDynamic, PropertiesAgreeWithTheListAndTheMap) {
    UseDisks({Image("spanned-1"), Image("spanned-2"), Image("mirrored-2")});
    const QLocale locale;
    const auto bytes = [&](int64_t n) { return locale.toString(qlonglong(n)) + QStringLiteral(" bytes)"); };
    const struct {
        int disk;
        int64_t volume, member;  // sectors
    } cases[] = {{0, 129024, 96256}, {1, 129024, 32768}, {2, 32768, 32768}};
    QString spannedUsed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disk);
        ASSERT_EQ(Allocated(c.disk).size(), 1u);
        IManagerItem* item = Allocated(c.disk)[0];
        LdmVolumeRecord record;
        record.Clear();
        ASSERT_TRUE(GetLdmVolumeInfo(item, &record));
        const int64_t volumeBytes = int64_t(record.undoValue), usedBytes = int64_t(record.usedBytes);
        ASSERT_EQ(volumeBytes, c.volume * kSector);
        ASSERT_GT(usedBytes, 0) << "the volume's NTFS is read";
        const auto shown = Properties(item);
        ASSERT_TRUE(shown.count("size") && shown.count("used") && shown.count("free") && shown.count("member"));
        EXPECT_TRUE(shown.at("size").endsWith(bytes(c.volume * kSector))) << shown.at("size").toStdString();
        EXPECT_TRUE(shown.at("member").endsWith(bytes(c.member * kSector))) << shown.at("member").toStdString();
        EXPECT_TRUE(shown.at("used").endsWith(bytes(usedBytes))) << shown.at("used").toStdString();
        EXPECT_TRUE(shown.at("free").endsWith(bytes(c.volume * kSector - usedBytes)));
        if (c.volume == 129024) {
            if (!spannedUsed.isEmpty()) EXPECT_EQ(shown.at("used"), spannedUsed) << "both members show one volume";
            spannedUsed = shown.at("used");
        }
    }
}

// An MBR dynamic disk's LDM metadata (its last 1 MiB, beyond the data area) shows as an entry of
// its own, not as free space, and its properties give the place and size the map shows.
TEST_F(CatalogueDynamic, AnMbrDiskMetadataAreaIsNoFreeSpace) {
    UseDisks({Image("spanned-1")});
    const int64_t start = 100352, sectors = 2048;
    QVector<CDiskPartInfo> list;
    BuildDiskPartInfoList(list, Current(), true);
    ASSERT_EQ(list.size(), 1);
    const PartInfo* area = nullptr;
    for (const PartInfo& part : list[0].partitions) {
        if (part.IsUnallocated())
            EXPECT_LE(part.lastSector, start - 1) << "free space reaches into the metadata";
        else if (IsLdmMetadataArea(part.item))
            area = &part;
    }
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->startSector, start);
    EXPECT_EQ(area->size, sectors * kSector);
    EXPECT_FALSE(area->dynamic) << "no dynamic volume";
    const QLocale locale;
    const auto shown = Properties(area->item);
    ASSERT_TRUE(shown.count("kind") && shown.count("first") && shown.count("size"));
    EXPECT_EQ(shown.at("kind"), QStringLiteral("LDM metadata partition"));
    EXPECT_EQ(shown.at("first"), locale.toString(qlonglong(start)));
    EXPECT_TRUE(shown.at("size").endsWith(locale.toString(qlonglong(sectors * kSector)) + QStringLiteral(" bytes)")))
        << shown.at("size").toStdString();
    EXPECT_FALSE(shown.count("member")) << "it is no volume's member";
}

TEST_F(CatalogueDynamic, ASimpleVolumeIsOfferedWhatWorksInPlaceAndItsLabelChangesWhereItLies) {
    // The mirror's GPT side converted to basic leaves the MBR side a simple volume.
    UseDisks({Image("mirrored-1"), Image("mirrored-2")});
    {
        const std::vector<platform::DiskRecord> disks = platform::ListDisks();
        ldm::ConvertToBasicPlan plan;
        ASSERT_EQ(ldm::PlanConvertToBasic(disks, 1, &plan), "");
        std::string why;
        ASSERT_TRUE(ldm::RunConvertToBasic(disks, plan, nullptr, &why)) << why;
    }
    UseDisks({Image("mirrored-1"), Image("mirrored-2")});
    ASSERT_EQ(Allocated(0).size(), 2u);
    IManagerItem* simple = Allocated(0)[0];   // Volume3, at sector 128
    IManagerItem* spanned = Allocated(0)[1];  // Volume5's member
    LdmVolumeRecord record;
    record.Clear();
    ASSERT_TRUE(GetLdmVolumeInfo(simple, &record));
    const uint32_t volumeType = record.volumeType;
    ASSERT_EQ(volumeType, 7u);
    for (const char* name :
         {"20_CPartitionLabelController", "25_CCheckPartitionController", "30_CExplorePartitionController",
          "31_CPartitionPropertiesController", "26_CPartSurfaceTestController"}) {
        EXPECT_TRUE(CUIPublic::IsControllerApplicable(name, simple)) << name;
        EXPECT_EQ(CUIPublic::IsControllerApplicable(name, spanned),
                  std::string(name) == "31_CPartitionPropertiesController" ||
                      std::string(name) == "26_CPartSurfaceTestController")
            << name;
    }
    for (const char* name :
         {"04_CFormatPartitionController", "010_CMoveResizeController", "21_CChangeLetterController"})
        EXPECT_FALSE(CUIPublic::IsControllerApplicable(name, simple)) << name;
    // Whole volumes are deleted from every member's database.
    EXPECT_TRUE(CUIPublic::IsControllerApplicable("05_CDeletePartitionController", simple));

    const QString image = Image("mirrored-1");
    const int64_t start = 128 * kSector, length = 32768 * kSector, size = QFileInfo(image).size();
    const QByteArray before = HashRange(image, 0, start),
                     after = HashRange(image, start + length, size - start - length);
    AnswerWith({{"label", "SIMPLE"}});
    ASSERT_EQ(AddOperation("20_CPartitionLabelController", simple), 0);
    EXPECT_EQ(Apply(), 0);
    const ToolResult label =
        RunTool(QStringLiteral("blkid"), {"-p", "-o", "value", "-s", "LABEL", "-O", QString::number(start), image});
    EXPECT_EQ(label.output.trimmed().toStdString(), "SIMPLE");
    EXPECT_EQ(HashRange(image, 0, start), before) << "nothing before the volume changed";
    EXPECT_EQ(HashRange(image, start + length, size - start - length), after) << "nor after it (the database)";
    const ToolResult volume = RunTool(
        QStringLiteral("ldmtool"), {"-d", image, "show", "volume", "06495a84-fbfd-11e1-8cf9-52540061f5db", "Volume3"});
    EXPECT_TRUE(volume.output.contains("\"simple\"")) << volume.output.toStdString();
}
