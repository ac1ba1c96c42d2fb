/*
 * Gives space from the selected partition to a direct neighbour. Takers finds which neighbours can
 * take some and how much, and the dialog bounds the amount by that figure. After the dialog is
 * accepted, PlanAllocation and OrderSteps turn the choice into steps for one operation kind.
 * Amounts are typed in MB but planned in sectors.
 */
#include "CAllocateController.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QSpinBox>

#include "COperationDialog.h"
#include "COperationKind.h"
#include "CUIPublic.h"
#include "ItemFacts.h"
#include "LayoutChange.h"
#include "ModelRow.h"
#include "TargetText.h"
#include "texts/SizeFormat.h"

namespace panelhost::moveresize {

namespace {
constexpr int64_t kMiB = 1 << 20;

struct AllocateTexts {
    Q_DECLARE_TR_FUNCTIONS(CAllocateController)
};

// The neighbours of slot `from` that can take space, with the most each can take.
std::vector<std::pair<size_t, int64_t>> Takers(const ModelRow& row, size_t from) {
    std::vector<std::pair<size_t, int64_t>> out;
    // For the first slot, from - 1 wraps to the largest size_t, which the bounds check below
    // rejects just as it rejects a slot past the end.
    for (size_t to : {from - 1, from + 1}) {
        if (to >= row.items.size() || !row.items[to]) continue;
        const int64_t most = MostAllocatable(row.row, from, to);
        if (most > 0) out.push_back({to, most});
    }
    return out;
}
}  // namespace

bool CAllocateController::IsApplicable(IManagerItem* item) {
    ModelRow row;
    if (!IsAllocatedPartition(item) || !RowOf(item, false, &row)) return false;
    return !Takers(row, size_t(row.SlotOf(item))).empty();
}

IObject* CAllocateController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item) || RefusedOnBlockedDisk(parent, {DiskNumberOf(item)})) return nullptr;
    ModelRow row;
    // The row is read again, this time asking the file system's tool. That can lower the limits
    // IsApplicable worked with, hence the second check for takers.
    if (!RowOf(item, true, &row)) return nullptr;
    const size_t from = size_t(row.SlotOf(item));
    const auto takers = Takers(row, from);
    if (takers.empty()) {
        // Asked, the file system's tool allows no shrink: say why instead of an empty list.
        const QString why = row.fixedReasons[from].isEmpty()
                                ? AllocateTexts::tr("This partition cannot give space to a neighbouring partition.")
                                : row.fixedReasons[from];
        CUIPublic::ShowMessage(2, why, parent, QString(), 4, QString());
        return nullptr;
    }
    const int64_t ss = SectorSizeOf(item);
    const int64_t perMiB = kMiB / ss;

    COperationDialog dialog(parent, "AllocateDialog", AllocateTexts::tr("Allocate Space"), item);
    dialog.AddTargetLine(item);
    auto* to = new QComboBox(&dialog);
    to->setObjectName(QStringLiteral("to"));
    // The entry carries the slot index, since the list position says nothing about the side: a
    // single entry may be the partition before or the one after.
    for (const auto& [slot, most] : takers) to->addItem(TargetDescription(row.items[slot]), qlonglong(slot));
    // Any number can be typed: one outside the range is refused in words, never cut to fit.
    auto* size = new QSpinBox(&dialog);
    size->setObjectName(QStringLiteral("sizeMiB"));
    size->setSuffix(QStringLiteral(" MB"));
    size->setRange(0, 0x7FFFFFFF);
    dialog.AddRow(AllocateTexts::tr("Give space to:"), to);
    dialog.AddRow(AllocateTexts::tr("Space to give:"), size);
    QLabel* range = dialog.AddText(QString());
    range->setObjectName(QStringLiteral("sizeRange"));
    QLabel* outcome = dialog.AddText(QString());
    if (!row.fixedReasons[from].isEmpty()) dialog.AddText(row.fixedReasons[from]);
    // The most the chosen neighbour can take, in sectors, although the loop calls it bytes;
    // mostMiB divides it by the sectors per MB.
    auto most = [=] {
        for (const auto& [slot, bytes] : takers)
            if (qlonglong(slot) == to->currentData().toLongLong()) return bytes;
        return int64_t(0);
    };
    // Rounded down so that the limit shown never promises more than fits: 5000 sectors of 512
    // bytes give 2 MB. Capped to the spin box's int.
    auto mostMiB = [=] { return std::min<int64_t>(most() / perMiB, 0x7FFFFFFF); };
    auto update = [=] {
        range->setText(AllocateTexts::tr("From 1 MB to %1 MB can be given.").arg(mostMiB()));
        const size_t taker = size_t(to->currentData().toLongLong());
        const int64_t give = int64_t(size->value()) * perMiB;
        // The same range as in the validator. Outside it the outcome line is hidden, because the
        // sizes it would show could not come about.
        const bool fits = size->value() >= 1 && size->value() <= mostMiB();
        outcome->setVisible(fits);
        if (fits)
            outcome->setText(AllocateTexts::tr("Afterwards %1 has %2 and %3 has %4.")
                                 .arg(TargetName(item), FormatSize((row.row.parts[from].count - give) * ss),
                                      TargetName(row.items[taker]),
                                      FormatSize((row.row.parts[taker].count + give) * ss)));
    };
    // Starts at half of the most, 4 MB of 9, and at least at 1. When less than 1 MB can be given,
    // the validator refuses even that. The signals are not connected yet, so update is called by
    // hand.
    size->setValue(int(std::max<int64_t>(1, mostMiB() / 2)));
    update();
    QObject::connect(to, qOverload<int>(&QComboBox::currentIndexChanged), &dialog, update);
    QObject::connect(size, qOverload<int>(&QSpinBox::valueChanged), &dialog, update);
    // Reads the fields when it is called, so it judges the neighbour and size chosen at that
    // moment.
    dialog.SetValidator([=] {
        if (size->value() >= 1 && size->value() <= mostMiB()) return QString();
        return AllocateTexts::tr("%1 MB cannot be given: give from 1 MB to %2 MB.").arg(size->value()).arg(mostMiB());
    });
    dialog.SetMainButton(CBPPopWnd::Ok, AllocateTexts::tr("Allocate"));
    if (!dialog.Run()) return nullptr;

    // The dialog is a local object, so its fields can still be read after Run.
    const size_t taker = size_t(to->currentData().toLongLong());
    RowSteps plan;
    const std::vector<Placement> target = PlanAllocation(row.row, from, taker, int64_t(size->value()) * perMiB);
    // Without a target layout or a workable order of steps nothing is queued.
    if (target.empty() || !OrderSteps(row.row, target, &plan.steps)) return nullptr;
    plan.row = row;
    // Captures by value, so the kind does not depend on the locals of DoUI.
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        return BuildLayoutChange(kOpCodeAllocateSpace, copy, current, item, {plan});
    });
}

}  // namespace panelhost::moveresize
