/*
 * Enlarges one partition of a disk using free space and what other partitions can give, and shows
 * the plan before it is handed on. Candidates finds what can grow, PlanFor turns a wanted growth
 * into ordered steps and Describe puts them into words. In DoUI a change of the input fields
 * replans into one shared RowSteps, which the validator checks and which is copied into the
 * returned kind once the dialog is accepted. The automatic form takes the same path without input
 * fields: it uses the first candidate and picks the growth itself.
 */
#include "CAdjustLayoutController.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QSpinBox>
#include <algorithm>

#include "COperationDialog.h"
#include "COperationKind.h"
#include "ItemFacts.h"
#include "LayoutChange.h"
#include "ModelRow.h"
#include "TargetText.h"
#include "texts/SizeFormat.h"

namespace panelhost::moveresize {

namespace {
constexpr int64_t kMiB = 1 << 20;
constexpr double kNearlyFull = 0.9;

struct AdjustTexts {
    Q_DECLARE_TR_FUNCTIONS(CAdjustLayoutController)
};

// The two indexes are only meaningful together with the rows vector the candidate was computed
// from.
struct Candidate {
    size_t row = 0;
    size_t slot = 0;
    int64_t most = 0;  // sectors it can grow by
    double full = 0;   // share in use
};

// The partitions that can be enlarged, the fullest first.
std::vector<Candidate> Candidates(const std::vector<ModelRow>& rows, bool nearlyFullOnly) {
    std::vector<Candidate> out;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t i = 0; i < rows[r].items.size(); ++i) {
            const Slot& s = rows[r].row.parts[i];
            // Slots without an item cannot be offered; the count check also keeps the division
            // below away from zero.
            if (!rows[r].items[i] || s.count <= 0) continue;
            const double full = double(s.used) / double(s.count);
            // The limit itself does not count as nearly full: 90 of 100 sectors in use is left
            // out, 91 is taken.
            if (nearlyFullOnly && full <= kNearlyFull) continue;
            // Asking for an unlimited growth shows how much can be had at most: a slot of 1000
            // sectors that this plan puts at 1400 gets a most of 400. An empty plan means it
            // cannot grow.
            const std::vector<Placement> most = PlanAdjustment(rows[r].row, i, INT64_MAX);
            if (!most.empty() && most[i].count > s.count) out.push_back({r, i, most[i].count - s.count, full});
        }
    }
    // Stable, so equally full partitions stay in disk order.
    std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.full > b.full; });
    return out;
}

// The plan for growing a candidate by `sectors`, ordered for the engine; empty steps when none.
RowSteps PlanFor(const ModelRow& row, size_t slot, int64_t sectors) {
    RowSteps plan;
    plan.row = row;
    const std::vector<Placement> target = PlanAdjustment(row.row, slot, sectors);
    // The steps are cleared when ordering fails, so a partly filled list cannot pass for a plan;
    // callers take empty steps as "nothing can be done".
    if (target.empty() || !OrderSteps(row.row, target, &plan.steps)) plan.steps.clear();
    return plan;
}

// One line for each step, in the order of the steps. The wording depends on whether the start
// changes and on the sign of the size change; a step that keeps its size is described as a plain
// move.
QString Describe(const RowSteps& plan, int64_t sectorSize) {
    QStringList lines;
    for (const LayoutStep& step : plan.steps) {
        const QString name = TargetName(plan.row.items[step.slot]);
        const QString from = FormatSize(step.from.count * sectorSize), to = FormatSize(step.to.count * sectorSize);
        const bool moves = step.from.start != step.to.start;
        if (step.to.count > step.from.count)
            lines << (moves ? AdjustTexts::tr("%1 moves and grows from %2 to %3.")
                            : AdjustTexts::tr("%1 grows from %2 to %3."))
                         .arg(name, from, to);
        else if (step.to.count < step.from.count)
            lines << (moves ? AdjustTexts::tr("%1 shrinks from %2 to %3 and moves.")
                            : AdjustTexts::tr("%1 shrinks from %2 to %3."))
                         .arg(name, from, to);
        else
            lines << AdjustTexts::tr("%1 moves.").arg(name);
    }
    return lines.join('\n');
}

IManagerItem* DiskFor(IManagerItem* item) { return IsOnWritableBasicDisk(item) ? DiskOf(item) : nullptr; }
}  // namespace

bool CAdjustLayoutController::IsApplicable(IManagerItem* item) {
    IManagerItem* disk = DiskFor(item);
    // Only the disk itself qualifies, not a partition on it. The rows are read here without asking
    // the file systems' tools.
    if (!disk || !IsDisk(item)) return false;
    return !Candidates(RowsOfDisk(disk, false), m_automatic).empty();
}

IObject* CAdjustLayoutController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    IManagerItem* disk = DiskFor(item);
    if (RefusedOnBlockedDisk(parent, {DiskNumberOf(disk)})) return nullptr;
    // Now the tools are asked, so the limits can be tighter than those IsApplicable saw and the
    // candidates may turn out empty. The dialog still opens then, and its validator refuses with a
    // message.
    const std::vector<ModelRow> rows = RowsOfDisk(disk, true);
    const std::vector<Candidate> candidates = Candidates(rows, m_automatic);
    const int64_t ss = SectorSizeOf(disk);
    // Sectors per MB: 1048576 / 512 = 2048, or 256 with sectors of 4096 bytes.
    const int64_t perMiB = kMiB / ss;
    const int code = m_automatic ? kOpCodeSmartMoveResize : kOpCodeAdjustLayout;

    COperationDialog dialog(parent, "AdjustLayoutDialog", AdjustTexts::tr("Adjust disk layout"), disk);
    COperationDialog* frame = &dialog;
    dialog.AddTargetLine(disk);
    QComboBox* which = nullptr;
    QSpinBox* size = nullptr;
    if (!m_automatic) {
        which = new QComboBox(&dialog);
        which->setObjectName(QStringLiteral("partition"));
        for (size_t k = 0; k < candidates.size(); ++k)
            which->addItem(TargetDescription(rows[candidates[k].row].items[candidates[k].slot]), qlonglong(k));
        // The selected partition first when it can be enlarged.
        for (size_t k = 0; k < candidates.size(); ++k)
            if (rows[candidates[k].row].items[candidates[k].slot] == item) which->setCurrentIndex(int(k));
        size = new QSpinBox(&dialog);
        size->setObjectName(QStringLiteral("sizeMiB"));
        size->setSuffix(QStringLiteral(" MB"));
        dialog.AddRow(AdjustTexts::tr("Partition to enlarge:"), which);
        dialog.AddRow(AdjustTexts::tr("Make it larger by:"), size);
    }
    QLabel* intro = dialog.AddText(QString());
    QLabel* planText = dialog.AddText(QString());
    planText->setObjectName(QStringLiteral("plan"));
    // Shared because the lambdas below capture by value: replan writes the plan, and the validator
    // and the code after Run must see that same one.
    auto current = std::make_shared<RowSteps>();
    // The growth asked for: the field's, or what brings the partition to a comfortable share in use.
    auto wanted = [=](const Candidate& c) {
        if (size) return int64_t(size->value()) * perMiB;
        // Without a positive comfortable growth, the most that can be had is used.
        const int64_t comfortable = GrowthToKeepFull(rows[c.row].row.parts[c.slot], rows[c.row].row.alignment);
        return comfortable > 0 ? comfortable : c.most;
    };
    auto replan = [=](bool newPartition) {
        if (candidates.empty()) return;
        // Without a list the first candidate is taken, which is the fullest because of the sort.
        const Candidate& c = candidates[which ? size_t(which->currentData().toLongLong()) : 0];
        const Slot& s = rows[c.row].row.parts[c.slot];
        if (size && newPartition) {
            // Setting the range and value would otherwise emit valueChanged and start a second
            // replan inside this one.
            const QSignalBlocker quiet(size);
            // Rounded down to whole MB and capped to what the spin box's int can hold: 10000
            // sectors of 512 bytes offer 4 MB.
            size->setRange(1, int(std::min<int64_t>(c.most / perMiB, 0x7FFFFFFF)));
            const int64_t comfortable = GrowthToKeepFull(s, rows[c.row].row.alignment);
            size->setValue(int(std::min<int64_t>(comfortable > 0 ? comfortable : c.most, c.most) / perMiB));
        }
        *current = PlanFor(rows[c.row], c.slot, wanted(c));
        // Read from the plan, not from the request, so the text states what the partition really
        // gains. It is 0 when there is no plan or no step for this slot.
        const int64_t grown = current->steps.empty() ? 0 : [&] {
            for (const LayoutStep& step : current->steps)
                if (step.slot == c.slot) return step.to.count - step.from.count;
            return int64_t(0);
        }();
        intro->setText(AdjustTexts::tr("%1 is %2 % full. This plan gives it %3 more:")
                           .arg(TargetName(rows[c.row].items[c.slot]))
                           .arg(int(double(s.used) * 100.0 / double(std::max<int64_t>(1, s.count))))
                           .arg(FormatSize(grown * ss)));
        planText->setText(Describe(*current, ss));
        // The validator depends on the plan just replaced, so its verdict has to be renewed.
        frame->Revalidate();
    };
    // Fills the fields and texts once before the signals are connected; later changes arrive
    // through them. Another partition resets the size field, a typed size does not.
    replan(true);
    if (which) QObject::connect(which, qOverload<int>(&QComboBox::currentIndexChanged), &dialog, [=] { replan(true); });
    if (size) QObject::connect(size, qOverload<int>(&QSpinBox::valueChanged), &dialog, [=] { replan(false); });
    dialog.SetMainButton(CBPPopWnd::Ok, AdjustTexts::tr("Adjust"));
    dialog.SetValidator([=] {
        return current->steps.empty() ? AdjustTexts::tr("No partition of this disk can be given more room.")
                                      : QString();
    });
    if (!dialog.Run() || current->steps.empty()) return nullptr;
    // A copy of its own, so the kind keeps the accepted plan after the dialog and its shared state
    // are gone.
    const RowSteps plan = *current;
    return MakeOperationKind([=](IManager* copy, IManager* model) -> IPendingOperation* {
        return BuildLayoutChange(code, copy, model, disk, {plan});
    });
}

}  // namespace panelhost::moveresize
