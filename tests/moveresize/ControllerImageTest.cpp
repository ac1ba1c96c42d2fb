// The move/resize controllers end to end on disk images: the dialog answered as a user would,
// the operation queued (its place shown in the model, undone and redone), applied, and the image
// then checked by the peers (the file system's checker, every file's hash, sfdisk's table, the
// untouched neighbour's hash). Also what the dialogs refuse: a size below what the files need, a
// size change of a file system this build cannot resize, and OK while nothing changed.
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>

#include "CAllocateController.h"
#include "CBPPopWnd.h"
#include "CBPPushBtn.h"
#include "MoveResizeFixture.h"
#include "platform/DiskTable.h"

using namespace mrtest;

namespace {

struct Place {
    int64_t start = 0;
    int64_t size = 0;
    bool operator==(const Place& o) const { return start == o.start && size == o.size; }
};

// The least of a range note, "From 21 MB to 109 MB"; -1 when it is none.
int LeastOf(const QString& range) {
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^From (\\d+) MB to \\d+ MB$")).match(range);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

std::vector<Place> TableOf(const QString& image) {
    std::vector<Place> out;
    for (const QJsonValue& v : imagetest::SfdiskPartitions(image)) {
        const QJsonObject p = v.toObject();
        out.push_back({p.value("start").toVariant().toLongLong(), p.value("size").toVariant().toLongLong()});
    }
    return out;
}

}  // namespace

class MoveResizeControllers : public MoveResizeFixture {
protected:
    // The current model's partition starting at the sector, or null.
    static IManagerItem* PartitionAt(int64_t sector) {
        for (int i = 0; i < 16; ++i) {
            IManagerItem* item = Entry(0, i);
            auto* entry = item ? InterfaceCast<IPartitionEntry>(item) : nullptr;
            if (entry && entry->GetPartitionType() != 0 && entry->GetStartSector() == sector) return item;
        }
        return nullptr;
    }

    static int Apply() {
        AddOperation("CApplyChangesController", nullptr);
        return PanelHost::LastApplyReport().result;
    }

    // Checks the volume at its place: clean, its files intact.
    static void ExpectIntact(const Volume& volume, const Files& files, const char* what) {
        EXPECT_EQ(CheckVolume(volume).toStdString(), "") << what;
        EXPECT_EQ(FileHashes(volume, Names(files)), Hashes(files)) << what;
    }
};

// Move/Resize typed into the dialog: queued, undone, redone, applied; the table, the file system
// and its files are where the dialog said, the neighbour untouched.
TEST_F(MoveResizeControllers, MoveResizeThroughTheDialogWithUndoAndRedo) {
    struct Case {
        Fs fs;
        int beforeMiB;  // free space before, from the disk's first MiB
        int sizeMiB;
    } cases[] = {{Fs::Ext4, 20, 96}, {Fs::Ntfs, 0, 40}, {Fs::Fat16, 30, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(NameOf(c.fs));
        MR_REQUIRE_TOOLS(c.fs);
        const Files files = SampleFiles(5, 3, 12 * kMiB);
        Volume volume = MakeDiskWithVolume(c.fs, 192, 10, 48, files);
        const std::vector<Place> before = TableOf(m_image);
        IManagerItem* item = PartitionAt(10 * 2048);
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(Controller("010_CMoveResizeController")->IsApplicable(item));
        AnswerWith({{"freeBeforeMiB", c.beforeMiB}, {"sizeMiB", c.sizeMiB}});
        ASSERT_EQ(AddOperation("010_CMoveResizeController", item), 0);
        const int64_t newStart = int64_t(1 + c.beforeMiB) * 2048, newCount = int64_t(c.sizeMiB) * 2048;
        EXPECT_NE(PartitionAt(newStart), nullptr) << "the model shows the new place";

        AddOperation("CUndoLastChangeController", nullptr);
        EXPECT_NE(PartitionAt(10 * 2048), nullptr) << "undone";
        AddOperation("CRedoLastChangeController", nullptr);
        IManagerItem* moved = PartitionAt(newStart);
        ASSERT_NE(moved, nullptr) << "redone";
        EXPECT_EQ(InterfaceCast<IPartitionEntry>(moved)->GetSectorCount(), newCount);
        EXPECT_EQ(TableOf(m_image), before) << "nothing written before the apply";

        ASSERT_EQ(Apply(), 0);
        const std::vector<Place> after = TableOf(m_image);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0], (Place{newStart, newCount}));
        EXPECT_EQ(after[1], before[1]);
        volume.offset = newStart * 512;
        volume.length = newCount * 512;
        ExpectIntact(volume, files, NameOf(c.fs));
        EXPECT_GT(FileSystemBytes(volume), volume.length - 2 * kMiB);
        EXPECT_TRUE(PatternUntouched());
    }
}

// Allocate Space gives the right-hand neighbour room from the left one in one queued step.
TEST_F(MoveResizeControllers, AllocateSpaceShrinksOneAndGrowsItsNeighbour) {
    MR_REQUIRE_TOOLS(Fs::Ext4);
    MR_REQUIRE_TOOLS(Fs::Fat16);
    const Files left = SampleFiles(7, 2, 3 * kMiB), right = SampleFiles(8, 2, 3 * kMiB);
    m_image = MakeImage(QStringLiteral("two.img"), 160,
                        "label: dos\nstart=2048, size=131072, type=6\n"
                        "start=133120, size=131072, type=83\n");
    Volume a{m_image, Fs::Fat16, kMiB, 64 * kMiB}, b{m_image, Fs::Ext4, 65 * kMiB, 64 * kMiB};
    QString error;
    ASSERT_TRUE(MakeVolume(a, left, &error)) << error.toStdString();
    ASSERT_TRUE(MakeVolume(b, right, &error)) << error.toStdString();
    UseDisks({m_image});
    IManagerItem* giver = PartitionAt(2048);
    CMomPtr<IOperationController> allocate(static_cast<IOperationController*>(
        new CMomObject<panelhost::moveresize::CAllocateController>("011_CAllocateController")));
    ASSERT_TRUE(allocate->IsApplicable(giver));
    // The dialog names the range it takes; a size above it is refused in words, not cut to fit.
    QString range, reason;
    WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
        window->findChild<QSpinBox*>(QStringLiteral("sizeMiB"))->setValue(100000);
        range = window->findChild<QLabel*>(QStringLiteral("sizeRange"))->text();
        reason = window->findChild<QLabel*>(QStringLiteral("id_opdlg_reason"))->text();
        return 0;  // OK is disabled while the reason stands
    });
    Current()->SetSelectedItem(giver);
    EXPECT_FALSE(CMomPtr<IOperation>(allocate->DoUI(nullptr)));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^From 1 MB to [1-9][0-9] MB can be given\\.$")).match(range).hasMatch())
        << range.toStdString();
    EXPECT_TRUE(reason.startsWith(QStringLiteral("100000 MB cannot be given: give from 1 MB to ")))
        << reason.toStdString();
    AnswerWith({{"sizeMiB", 24}});
    Current()->SetSelectedItem(giver);
    CMomPtr<IOperation> kind(allocate->DoUI(nullptr));
    ASSERT_TRUE(kind);
    ASSERT_EQ(Manager()->AddPendingOperation(kind.Get(), true), 0);
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(TableOf(m_image), (std::vector<Place>{{2048, 40 * 2048}, {41 * 2048, 88 * 2048}}));
    a.length = 40 * kMiB;
    b.offset = 41 * kMiB;
    b.length = 88 * kMiB;
    ExpectIntact(a, left, "the giver");
    ExpectIntact(b, right, "the taker");
}

// 4K Alignment moves a partition that starts at sector 63 to the first MiB.
TEST_F(MoveResizeControllers, AlignmentMovesAMisalignedPartitionToTheNextMiB) {
    MR_REQUIRE_TOOLS(Fs::Fat16);
    const Files files = SampleFiles(9, 2, 2 * kMiB);
    m_image = MakeImage(QStringLiteral("odd.img"), 64, "label: dos\nstart=63, size=40960, type=6\n");
    Volume volume{m_image, Fs::Fat16, 63 * 512, 40960 * 512};
    QString error;
    ASSERT_TRUE(MakeVolume(volume, files, &error)) << error.toStdString();
    UseDisks({m_image});
    ASSERT_TRUE(Controller("10_CPartAlignController")->IsApplicable(Disk(0)));
    AnswerWith({});
    ASSERT_EQ(AddOperation("10_CPartAlignController", Disk(0)), 0);
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(TableOf(m_image), (std::vector<Place>{{2048, 40960}}));
    volume.offset = kMiB;
    ExpectIntact(volume, files, "aligned");
    EXPECT_FALSE(Controller("10_CPartAlignController")->IsApplicable(Disk(0))) << "nothing left to align";
}

// The adjustment grows a nearly full partition from its neighbour's free room after showing the
// plan: the automatic one (One-click Adjust with the smart adjustment on) by what leaves it at
// most 75 % in use, "Adjust disk layout" (One-click Adjust otherwise, or the panel) by what the
// user asks for.
TEST_F(MoveResizeControllers, AdjustmentGivesANearlyFullPartitionRoomFromItsNeighbour) {
    MR_REQUIRE_TOOLS(Fs::Fat16);
    MR_REQUIRE_TOOLS(Fs::Ntfs);
    struct Case {
        const char* controller;
        bool onDisk;
        int growMiB;  // 0: what the plan says
    } cases[] = {{"CDiskAutoAdjustController", true, 0}, {"009_CAdjustDiskLayoutController", true, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controller);
        const Files full = SampleFiles(11, 15, 30 * kMiB), light = SampleFiles(12, 1, 2 * kMiB);
        m_image = MakeImage(QStringLiteral("full.img"), 128,
                            "label: dos\nstart=2048, size=65536, type=6\n"
                            "start=67584, size=126976, type=7\n");
        Volume a{m_image, Fs::Fat16, kMiB, 32 * kMiB}, b{m_image, Fs::Ntfs, 33 * kMiB, 62 * kMiB};
        QString error;
        ASSERT_TRUE(MakeVolume(a, full, &error)) << error.toStdString();
        ASSERT_TRUE(MakeVolume(b, light, &error)) << error.toStdString();
        UseDisks({m_image});
        IManagerItem* item = c.onDisk ? Disk(0) : PartitionAt(2048);
        ASSERT_TRUE(Controller(c.controller)->IsApplicable(item));
        QString plan;
        WidgetKit::SetModalAnswerer([&plan, c](QWidget* window, const QString&) {
            if (auto* size = window->findChild<QSpinBox*>(QStringLiteral("sizeMiB")); size && c.growMiB)
                size->setValue(c.growMiB);
            if (auto* label = window->findChild<QLabel*>(QStringLiteral("plan"))) plan = label->text();
            return 1;
        });
        ASSERT_EQ(AddOperation(c.controller, item), 0);
        EXPECT_TRUE(plan.contains(QStringLiteral("grows"))) << plan.toStdString();
        EXPECT_TRUE(plan.contains(QStringLiteral("shrinks"))) << plan.toStdString();
        ASSERT_EQ(Apply(), 0);
        const std::vector<Place> after = TableOf(m_image);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0].start, 2048);
        if (c.growMiB)
            EXPECT_EQ(after[0].size, 65536 + c.growMiB * 2048);
        else
            EXPECT_GT(after[0].size, 65536);
        EXPECT_EQ(after[1].start, after[0].start + after[0].size);
        EXPECT_EQ(after[1].start + after[1].size, 67584 + 126976);
        a.length = after[0].size * 512;
        b.offset = after[1].start * 512;
        b.length = after[1].size * 512;
        ExpectIntact(a, full, "the enlarged one");
        ExpectIntact(b, light, "the giver");
    }
}

// What the dialog does not allow: a size below what the files need, a size change of a file
// system this build cannot resize (it can still move), OK while nothing changed.
TEST_F(MoveResizeControllers, DialogKeepsToWhatTheFileSystemAllows) {
    MR_REQUIRE_TOOLS(Fs::Ntfs);
    const Files files = SampleFiles(13, 5, 20 * kMiB);
    MakeDiskWithVolume(Fs::Ntfs, 128, 10, 48, files);
    struct Seen {
        int sizeLeast = -1;
        bool sizeEnabled = false;
        QString texts;
        QString reason;
    };
    auto look = [](Seen* seen) {
        WidgetKit::SetModalAnswerer([seen](QWidget* window, const QString&) {
            auto* size = window->findChild<QSpinBox*>(QStringLiteral("sizeMiB"));
            if (auto* range = window->findChild<QLabel*>(QStringLiteral("sizeRange")))
                seen->sizeLeast = LeastOf(range->text());
            seen->sizeEnabled = size && size->isEnabled();
            for (QLabel* label : window->findChildren<QLabel*>()) seen->texts += label->text() + "\n";
            if (auto* reason = window->findChild<QLabel*>(QStringLiteral("id_opdlg_reason")))
                seen->reason = reason->text();
            return 0;
        });
    };
    Seen full;
    look(&full);
    EXPECT_EQ(AddOperation("010_CMoveResizeController", PartitionAt(10 * 2048)), -8);
    EXPECT_GE(full.sizeLeast, 20) << "20 MiB of files";
    EXPECT_LT(full.sizeLeast, 48) << "it can shrink";
    EXPECT_TRUE(full.sizeEnabled);
    EXPECT_FALSE(full.reason.isEmpty()) << "OK is disabled until something changes";

    // The pattern partition holds no file system: it can move, not change size.
    const int64_t patternSector = m_patternStart / 512;
    ASSERT_TRUE(Controller("010_CMoveResizeController")->IsApplicable(PartitionAt(patternSector)));
    Seen fixed;
    look(&fixed);
    EXPECT_EQ(AddOperation("010_CMoveResizeController", PartitionAt(patternSector)), -8);
    EXPECT_FALSE(fixed.sizeEnabled);
    EXPECT_TRUE(fixed.texts.contains(QStringLiteral("cannot resize"))) << fixed.texts.toStdString();
}

// Move/Resize's fields are Create's: each says under it what it takes with the other two as they
// are; what is typed stays as typed (0 and 99999 once went back to the old size or became a
// shrink to 99 MB with OK enabled), a value outside the bounds or none leaves the place as it
// was before the typing in that field began, with the reason above the buttons and OK disabled;
// a value within them is carried out exactly, and OK then queues just that place.
TEST_F(MoveResizeControllers, FieldsKeepWhatIsTypedAndTakeOnlyWhatIsCarriedOut) {
    MR_REQUIRE_TOOLS(Fs::Ntfs);
    // 48 MiB at 10 MiB, 20 MiB of files, the pattern partition at 119 MiB.
    MakeDiskWithVolume(Fs::Ntfs, 128, 10, 48, SampleFiles(14, 5, 20 * kMiB));
    IManagerItem* item = PartitionAt(10 * 2048);
    ASSERT_NE(item, nullptr);
    struct Step {
        const char* field;  // typed into (after clearing it, one key at a time); null: nothing typed
        const char* typed;
        const char* fields;  // the three fields as shown: before | size | after
        const char* ranges;  // the three notes; L stands for the least size, N for 118 - L
        const char* reason;
        bool ok;
    };
    const Step steps[] = {
        {nullptr, "", "9 MB | 48 MB | 61 MB", "From 0 MB to 70 MB | From L MB to 109 MB | From 0 MB to M MB",
         "Drag the partition or its edges, or type new sizes, to move or resize it.", false},
        {"sizeMiB", "0", "9 MB | 0 MB | 61 MB", "From 0 MB to 70 MB | From L MB to 109 MB | From 0 MB to M MB",
         "0 MB is outside the sizes allowed here: from L MB to 109 MB.", false},
        {"sizeMiB", "99999", "9 MB | 99999 MB | 61 MB", "From 0 MB to 70 MB | From L MB to 109 MB | From 0 MB to M MB",
         "99999 MB is outside the sizes allowed here: from L MB to 109 MB. Make the free space before smaller to "
         "give it more room.",
         false},
        {"sizeMiB", "", "9 MB |  MB | 61 MB", "From 0 MB to 70 MB | From L MB to 109 MB | From 0 MB to M MB",
         "Type a size from L MB to 109 MB.", false},
        {"sizeMiB", "60", "9 MB | 60 MB | 49 MB", "From 0 MB to 58 MB | From L MB to 109 MB | From 0 MB to M MB", "",
         true},
        {"freeBeforeMiB", "70", "70 MB | 60 MB | 49 MB", "From 0 MB to 58 MB | From L MB to 109 MB | From 0 MB to M MB",
         "70 MB is outside the sizes allowed here: from 0 MB to 58 MB. Make the partition smaller to leave more "
         "free space before it.",
         false},
        {"freeBeforeMiB", "0", "0 MB | 60 MB | 58 MB", "From 0 MB to 58 MB | From L MB to 118 MB | From 0 MB to N MB",
         "", true},
        {"freeAfterMiB", "0", "0 MB | 118 MB | 0 MB", "From 0 MB to 0 MB | From L MB to 118 MB | From 0 MB to N MB", "",
         true},
        // Typed on in the same field: the place goes back to what it was before the typing there began.
        {"freeAfterMiB", "200", "0 MB | 60 MB | 200 MB", "From 0 MB to 58 MB | From L MB to 118 MB | From 0 MB to N MB",
         "200 MB is outside the sizes allowed here: from 0 MB to N MB.", false},
        {"freeAfterMiB", "10", "0 MB | 108 MB | 10 MB", "From 0 MB to 10 MB | From L MB to 118 MB | From 0 MB to N MB",
         "", true},
    };
    int least = -1;
    QString limits;
    std::vector<std::string> seen, expected;
    WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
        auto* ok = qobject_cast<CBPPopWnd*>(window)->GetBtn(CBPPopWnd::Ok);
        auto* reason = window->findChild<QLabel*>(QStringLiteral("id_opdlg_reason"));
        const char* names[] = {"freeBeforeMiB", "sizeMiB", "freeAfterMiB"};
        const char* notes[] = {"freeBeforeRange", "sizeRange", "freeAfterRange"};
        auto* size = window->findChild<QLabel*>(QStringLiteral("sizeRange"));
        least = size ? LeastOf(size->text()) : -1;
        if (auto* text = window->findChild<QLabel*>(QStringLiteral("id_opdlg_text"))) limits = text->text();
        for (const Step& step : steps) {
            if (step.field) {
                auto* box = window->findChild<QSpinBox*>(QString::fromLatin1(step.field));
                auto* edit = box ? box->findChild<QLineEdit*>() : nullptr;
                if (!edit) return 0;
                edit->setSelection(0, edit->text().size() - 3);
                edit->del();
                for (const char* key = step.typed; *key; ++key) edit->insert(QString(QChar::fromLatin1(*key)));
            }
            QStringList fields, ranges;
            for (int i = 0; i < 3; ++i) {
                auto* box = window->findChild<QSpinBox*>(QString::fromLatin1(names[i]));
                auto* note = window->findChild<QLabel*>(QString::fromLatin1(notes[i]));
                fields << (box ? box->findChild<QLineEdit*>()->text() : QString());
                ranges << (note ? note->text() : QString());
            }
            seen.push_back(QStringLiteral("%1 || %2 || %3 || %4")
                               .arg(fields.join(" | "), ranges.join(" | "),
                                    reason && reason->isVisibleTo(window) ? reason->text() : QString(),
                                    ok && ok->isEnabled() ? "OK" : "no OK")
                               .toStdString());
        }
        return 1;  // OK, as the last step left it
    });
    ASSERT_EQ(AddOperation("010_CMoveResizeController", item), 0);
    ASSERT_GE(least, 20) << "20 MiB of files";
    ASSERT_LT(least, 48) << "it can shrink";
    for (const Step& step : steps) {
        auto fill = [&](QString text) {
            return text.replace("From L MB", QStringLiteral("From %1 MB").arg(least))
                .replace("from L MB", QStringLiteral("from %1 MB").arg(least))
                .replace("to M MB", QStringLiteral("to %1 MB").arg(109 - least))
                .replace("to N MB", QStringLiteral("to %1 MB").arg(118 - least));
        };
        expected.push_back(QStringLiteral("%1 || %2 || %3 || %4")
                               .arg(step.fields, fill(step.ranges), fill(step.reason), step.ok ? "OK" : "no OK")
                               .toStdString());
    }
    EXPECT_EQ(seen, expected);
    // The limits in words are those the size field takes with no free space before it.
    EXPECT_EQ(limits.toStdString(), QStringLiteral("Its files need %1 MB; with all the free space around it, the "
                                                   "partition can take up to 118 MB.")
                                        .arg(least)
                                        .toStdString());
    // OK queued the place the fields showed, to the sector.
    IManagerItem* moved = PartitionAt(2048);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(InterfaceCast<IPartitionEntry>(moved)->GetSectorCount(), 108 * 2048);
}
