// Repair RAID-5 from the window on the Windows-made group with raid5-3 left out (disks 0
// mirrored-1, 1 raid5-1, 2 spanned-1, 3 striped-1, 4 mirrored-2, 5 raid5-2, 6 spanned-2,
// 7 striped-2): offered only on the RAID-5 volume lacking one member; without room its window
// says so; with Volume5 dropped (its runs freed) the user picks striped-1's free space, the
// predicted model shows the member there, and Apply rebuilds it; undo and discard forget the
// member's new place and redo brings it back; a repair the disks no longer allow at Apply fails
// with its reason. On the 2003 R2 group (simple-1, raid5-1 and raid5-2, raid5-3 left out), the
// member is rebuilt onto the space simple-1's dropped Volume1 leaves.
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>

#include "CatalogueFixture.h"
#include "LdmModel.h"
#include "LdmRepairRaid5.h"
#include "LdmVolumeRecord.h"
#include "PartitionSnapshot.h"
#include "../dynamic/LdmDropVolume.h"
#include "../dynamic/LdmFixtures.h"
#include "../dynamic/LdmRulesCheck.h"

using namespace catalogue;

namespace {
const char* const kRepair = "22_RepairRaid5Controller";
const QString kGroup = QStringLiteral("06495a84-fbfd-11e1-8cf9-52540061f5db");
constexpr int64_t kColumnSectors = 32768;
constexpr int64_t kFreedSector = 63 + 32833;  // Volume5's run on striped-1 and mirrored-1, dropped
constexpr int64_t kRaid5ThirdSector = 65570 + 94;
}  // namespace

class CatalogueRepairRaid5 : public CatalogueFixture {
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
    QStringList Present() const {
        QStringList images;
        for (const QString& image : ldmfixtures::Images())
            if (!image.contains(QStringLiteral("raid5-3"))) images << m_disks + '/' + image;
        return images;
    }
    // raid5-3 left out, Volume5 dropped from the group, and the model built from that.
    void UseFreedGroup() {
        UseDisks(Present());
        platform::ReloadDiskTable();
        ldmfixtures::DropVolume(platform::ListDisks(), "Volume5");
        UseDisks(Present());
    }
    // Runs the repair controller on the item choosing free space `place`; the windows' names
    // and texts, and the choices offered.
    int Repair(IManagerItem* item, int place) {
        WidgetKit::SetModalAnswerer([this, place](QWidget* window, const QString&) {
            m_windows << window->objectName();
            for (QLabel* label : window->findChildren<QLabel*>()) m_texts << label->text();
            if (auto* box = window->findChild<QComboBox*>(QStringLiteral("place"))) {
                for (int i = 0; i < box->count(); ++i) m_places << box->itemText(i);
                box->setCurrentIndex(place);
            }
            return 1;
        });
        return AddOperation(kRepair, item);
    }
    QStringList m_windows, m_texts, m_places;
};

TEST_F(CatalogueRepairRaid5, OfferedOnTheVolumeLackingOneMemberAndSaysWhenThereIsNoRoom) {
    UseDisks(QStringList{Image("raid5-1"), Image("raid5-2"), Image("raid5-3")});
    ASSERT_FALSE(Allocated(0).empty());
    EXPECT_FALSE(CUIPublic::IsControllerApplicable(kRepair, Allocated(0)[0])) << "every member is present";

    UseDisks(Present());
    ASSERT_EQ(Allocated(1).size(), 2u);  // raid5-1: Volume4's member, then Volume5's
    EXPECT_TRUE(CUIPublic::IsControllerApplicable(kRepair, Allocated(1)[0]));
    EXPECT_TRUE(CUIPublic::IsControllerApplicable(kRepair, Allocated(5)[0])) << "raid5-2's member";
    EXPECT_FALSE(CUIPublic::IsControllerApplicable(kRepair, Allocated(1)[1])) << "Volume5 is spanned";
    EXPECT_FALSE(CUIPublic::IsControllerApplicable(kRepair, Allocated(3)[0])) << "Volume2 is striped";
    EXPECT_FALSE(CUIPublic::IsControllerApplicable(kRepair, Disk(1)));

    // No disk of the group has a free run of the member's 16 MB: said in words, nothing queued.
    EXPECT_EQ(Repair(Allocated(1)[0], 0), -8);
    EXPECT_EQ(m_windows, QStringList{QStringLiteral("RepairRaid5RefusedDialog")});
    EXPECT_TRUE(m_texts.join('\n').contains(QStringLiteral("No other dynamic disk of the group has free space of")))
        << m_texts.join('\n').toStdString();
    EXPECT_TRUE(m_texts.join('\n').contains(QStringLiteral("Disk9-01"))) << "the absent member is named";
}

TEST_F(CatalogueRepairRaid5, TheChosenFreeSpaceTakesTheMemberInTheModelAndOnTheDisks) {
    UseFreedGroup();
    LdmVolumeRecord volume;
    volume.Clear();
    ASSERT_TRUE(GetLdmVolumeInfo(Allocated(1)[0], &volume));
    const QByteArray before = HashRange(Image("striped-1"), 0, kFreedSector * kSector);

    // mirrored-1's freed run first, striped-1's second; striped-1 is chosen.
    ASSERT_EQ(Repair(Allocated(1)[0], 1), 0);
    ASSERT_EQ(m_places.size(), 2);
    EXPECT_TRUE(m_places[0].startsWith(QStringLiteral("Disk 0 (Disk5)"))) << m_places[0].toStdString();
    EXPECT_TRUE(m_places[1].startsWith(QStringLiteral("Disk 3 (Disk3)"))) << m_places[1].toStdString();

    // The predicted model: the member on striped-1 at the start of the free space, as the volume's.
    ASSERT_EQ(Allocated(3).size(), 2u);
    IManagerItem* member = Allocated(3)[1];
    auto* entry = InterfaceCast<IPartitionEntry>(member);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetStartSector(), kFreedSector);
    EXPECT_EQ(entry->GetSectorCount(), kColumnSectors);
    LdmVolumeRecord moved;
    moved.Clear();
    ASSERT_TRUE(GetLdmVolumeInfo(member, &moved));
    EXPECT_EQ(moved.volumeType, 6u);
    EXPECT_EQ(std::memcmp(moved.volumeId, volume.volumeId, 16), 0);
    std::vector<IPendingOperation*> queued;
    Manager()->GetOperations(queued, 0);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]->GetOperationCode(), 4125);
    const QString description = QString::fromUtf8(queued[0]->GetDescription());
    EXPECT_TRUE(description.contains(QStringLiteral("Disk9-01")) && description.contains(QStringLiteral("Volume4")) &&
                description.contains(QStringLiteral("disk 3")))
        << description.toStdString();
    EXPECT_FALSE(CUIPublic::IsControllerApplicable(kRepair, Allocated(5)[0])) << "one repair of the group at a time";

    // Applied: the model read back from the disks is the predicted one, ldmtool lists the member
    // on striped-1, the column there is raid5-3's own and nothing before it changed.
    EXPECT_EQ(Apply(), 0);
    QStringList arguments;
    for (const QString& image : Present()) arguments << QStringLiteral("-d") << image;
    const ToolResult shown =
        RunTool(QStringLiteral("ldmtool"), arguments + QStringList{"show", "volume", kGroup, "Volume4"});
    EXPECT_TRUE(shown.output.contains(QStringLiteral("\"Disk3-02\""))) << shown.output.toStdString();
    EXPECT_FALSE(shown.output.contains(QStringLiteral("\"Disk9-01\""))) << shown.output.toStdString();
    EXPECT_EQ(HashRange(Image("striped-1"), kFreedSector * kSector, kColumnSectors * kSector),
              HashRange(Image("raid5-3"), kRaid5ThirdSector * kSector, kColumnSectors * kSector));
    EXPECT_EQ(HashRange(Image("striped-1"), 0, kFreedSector * kSector), before);
    EXPECT_FALSE(CUIPublic::IsControllerApplicable(kRepair, Allocated(1)[0])) << "nothing left to repair";
}

// What the dynamic-disk manager knows of the volume: its record (the pointer to its extents left
// out) and its extents.
QByteArray VolumeKnown(IManagerItem* item) {
    LdmVolumeRecord record;
    record.Clear();
    if (!GetLdmVolumeInfo(item, &record)) return QByteArray();
    QByteArray extents;
    if (record.extents)
        extents = QByteArray(reinterpret_cast<const char*>(uintptr_t(record.extents)),
                             int(record.extentCount * ldm::kExtentSize));
    record.extents = 0;
    return QByteArray(reinterpret_cast<const char*>(&record), sizeof record) + extents;
}

// Undo and discard of the queued repair leave the manager as it was before (the member's new
// place forgotten, so nothing reads as the volume's there), and redo brings the place back.
TEST_F(CatalogueRepairRaid5, UndoAndDiscardForgetTheMembersNewPlaceAndRedoBringsItBack) {
    UseFreedGroup();
    IManagerItem* present = Allocated(1)[0];
    const QByteArray before = VolumeKnown(present);
    ASSERT_FALSE(before.isEmpty());
    // Whether the dynamic-disk manager holds a volume with a member at the chosen place.
    const auto placeKnown = [] {
        IObject* object = GetModuleInterface("LdmManager");
        auto* module = object ? InterfaceCast<ILdmManagerModule>(object) : nullptr;
        CMomPtr<ILdmManager> manager;
        if (!module || !module->GetLdmManager(manager) || !manager) return false;
        ILdmVolume* volume = nullptr;
        const bool found = manager->FindVolumeByPosition(3, kFreedSector * kSector, &volume) == 0 && volume;
        if (volume) volume->Release();
        return found;
    };

    ASSERT_EQ(Repair(present, 1), 0);
    const QByteArray queued = VolumeKnown(Allocated(1)[0]);
    ASSERT_NE(queued, before) << "the volume knows the member's new place";
    EXPECT_TRUE(placeKnown());

    ASSERT_TRUE(Manager()->UndoOperation());
    EXPECT_EQ(VolumeKnown(Allocated(1)[0]), before);
    EXPECT_EQ(Allocated(3).size(), 1u);
    EXPECT_FALSE(placeKnown());

    ASSERT_TRUE(Manager()->RedoOperation());
    EXPECT_EQ(VolumeKnown(Allocated(1)[0]), queued);
    EXPECT_TRUE(placeKnown());

    ASSERT_TRUE(Manager()->DiscardAllOperations());
    EXPECT_EQ(VolumeKnown(Allocated(1)[0]), before);
    EXPECT_FALSE(placeKnown());
    // Queued again after the discard, the place is learnt anew.
    ASSERT_EQ(Repair(Allocated(1)[0], 1), 0);
    EXPECT_EQ(VolumeKnown(Allocated(1)[0]), queued);
}

TEST_F(CatalogueRepairRaid5, ARepairTheDisksNoLongerAllowFailsAtApplyWithItsReason) {
    UseFreedGroup();
    ASSERT_EQ(Repair(Allocated(1)[0], 1), 0);
    // Behind the queue's back, the member is rebuilt on mirrored-1 instead.
    const std::vector<platform::DiskRecord> disks = platform::ListDisks();
    ldm::RepairRaid5Plan plan;
    ASSERT_EQ(ldm::PlanRepairRaid5(disks, "06495ac0-fbfd-11e1-8cf9-52540061f5db", 0, kFreedSector * kSector,
                                   kColumnSectors * kSector, &plan),
              "");
    ASSERT_TRUE(ldm::RunRepairRaid5(disks, plan, nullptr, nullptr));
    const QByteArray striped = HashRange(Image("striped-1"), 0, QFileInfo(Image("striped-1")).size());

    AnswerWith({});
    AddOperation("CApplyChangesController", nullptr);
    const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
    EXPECT_NE(report.result, 0);
    EXPECT_TRUE(report.reason.contains(QStringLiteral("nothing to repair"))) << report.reason.toStdString();
    EXPECT_EQ(HashRange(Image("striped-1"), 0, QFileInfo(Image("striped-1")).size()), striped) << "nothing written";
}

// On the 2003 R2 group, with raid5-3 left out and simple-1's Volume1 dropped, the RAID-5 volume's
// member is rebuilt onto simple-1's freed space, the only room the group has: ldmtool reads the
// volume with simple-1 as its member, the column there is raid5-3's own and the group keeps the
// rules in its own form.
TEST_F(CatalogueRepairRaid5, OnThe2003R2GroupTheMemberIsRebuiltOntoTheFreedSpace) {
    const auto image = [this](const char* name) { return m_disks + "/ldm-2003r2-" + name + ".img"; };
    const QStringList present = {image("simple-1"), image("raid5-1"), image("raid5-2")};
    constexpr int64_t kDataStart = 63, kColumn = 96256;  // every disk's data area, and each volume's run in it
    UseDisks(present);
    platform::ReloadDiskTable();
    ldmfixtures::DropVolume(platform::ListDisks(), "Volume1");
    UseDisks(present);
    EXPECT_TRUE(Allocated(0).empty()) << "Volume1 is dropped";
    ASSERT_EQ(Allocated(1).size(), 1u);
    ASSERT_TRUE(CUIPublic::IsControllerApplicable(kRepair, Allocated(1)[0]));

    ASSERT_EQ(Repair(Allocated(1)[0], 0), 0) << m_texts.join('\n').toStdString();
    ASSERT_EQ(m_places.size(), 1) << m_places.join(" / ").toStdString();
    EXPECT_TRUE(m_places[0].startsWith(QStringLiteral("Disk 0 (Disk1)"))) << m_places[0].toStdString();
    ASSERT_EQ(Allocated(0).size(), 1u);
    auto* entry = InterfaceCast<IPartitionEntry>(Allocated(0)[0]);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetStartSector(), kDataStart);
    EXPECT_EQ(entry->GetSectorCount(), kColumn);

    // Applied: the member on simple-1 (Disk1) in the place of raid5-3's (Disk10-01).
    EXPECT_EQ(Apply(), 0);
    QStringList arguments;
    for (const QString& disk : present) arguments << QStringLiteral("-d") << disk;
    const ToolResult shown =
        RunTool(QStringLiteral("ldmtool"),
                arguments + QStringList{"show", "volume", ldmfixtures::Set2003().groupGuid, "Raid1"});
    EXPECT_TRUE(shown.output.contains(QStringLiteral("f8528b30-cbe8-4ce0-9188-e60e39afcc72")))
        << shown.output.toStdString();
    EXPECT_TRUE(shown.output.contains(QStringLiteral("\"Disk1-01\""))) << shown.output.toStdString();
    EXPECT_FALSE(shown.output.contains(QStringLiteral("\"Disk10-01\""))) << shown.output.toStdString();
    EXPECT_EQ(HashRange(image("simple-1"), kDataStart * kSector, kColumn * kSector),
              HashRange(image("raid5-3"), kDataStart * kSector, kColumn * kSector));
    EXPECT_EQ(ldmfixtures::BrokenRules(present), "");
    EXPECT_FALSE(CUIPublic::IsControllerApplicable(kRepair, Allocated(1)[0])) << "nothing left to repair";
}
