#include "CMoveResizeDialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "CExtentMap.h"
#include "COperationDialog.h"
#include "CSizeField.h"
#include "ExtentFields.h"

namespace panelhost::moveresize {

namespace {
constexpr int64_t kMiB = 1 << 20;

int ToField(int64_t mib) { return int(std::clamp<int64_t>(mib, 0, INT_MAX)); }

struct FieldRow {
    ExtentField field;
    CSizeField* box;
    QLabel* range;  // the values the field takes now, under it
};
}  // namespace

bool CMoveResizeDialog::Run(QWidget* parent, IManagerItem* target, unsigned sectorSize, const QString& fixedReason,
                            ExtentMapState& state) {
    const int64_t perMiB = std::max<int64_t>(1, kMiB / std::max(1u, sectorSize));
    const ExtentMapState original = state;
    COperationDialog dialog(parent, "MoveResizeDialog", tr("Move/Resize"), target);
    COperationDialog* frame = &dialog;
    dialog.AddTargetLine(target);
    auto* map = new CExtentMap(state, &dialog);
    dialog.AddWidget(map);
    auto addRow = [&](ExtentField field, const QString& label, const char* name, const char* rangeName) {
        auto* box = new CSizeField(&dialog);
        box->setObjectName(QString::fromLatin1(name));
        dialog.AddRow(label, box);
        QLabel* range = dialog.AddNote(QString());
        range->setObjectName(QString::fromLatin1(rangeName));
        return FieldRow{field, box, range};
    };
    const std::array<FieldRow, 3> rows = {
        addRow(ExtentField::kFreeBefore, tr("Free space before:"), "freeBeforeMiB", "freeBeforeRange"),
        addRow(ExtentField::kSize, tr("Partition size:"), "sizeMiB", "sizeRange"),
        addRow(ExtentField::kFreeAfter, tr("Free space after:"), "freeAfterMiB", "freeAfterRange")};
    if (state.resizable) {
        const FieldBounds sizes = SizeBoundsAnywhere(state, perMiB);
        dialog.AddText(
            tr("Its files need %1 MB; with all the free space around it, the partition can take up to %2 MB.")
                .arg(sizes.least)
                .arg(sizes.most));
    }

    // Why a field takes no value now, under it.
    auto noneText = [=](ExtentField field, const ExtentMapState& s) {
        if (field == ExtentField::kSize) {
            if (!s.resizable)
                return fixedReason.isEmpty() ? tr("The size of this partition cannot change.") : fixedReason;
            return tr("No other size fits here.");
        }
        return s.resizable && s.count > s.minCount ? tr("No room: make the partition smaller first.")
                                                   : tr("No room to move the partition.");
    };
    // The field being typed in and the place before its typing began: a value it takes is taken
    // from there, and while it holds none the map shows that place again.
    struct Typing {
        CSizeField* box = nullptr;
        ExtentMapState from;
    };
    auto typing = std::make_shared<Typing>();
    // Shows the map's place in the fields, leaving alone the one being typed in, and under each
    // field the values it takes now.
    auto show = [=](CSizeField* editing) {
        const ExtentMapState& s = map->State();
        if (!editing) typing->box = nullptr;
        for (const FieldRow& row : rows) {
            if (row.box != editing) {
                const QSignalBlocker quiet(row.box);
                row.box->setValue(ToField(ShownMiB(s, row.field, perMiB)));
            }
            const FieldBounds bounds = BoundsOf(s, row.field, perMiB);
            if (!bounds.Empty()) row.box->SetAllowed(ToField(bounds.least), ToField(bounds.most));
            row.box->setEnabled(!bounds.Empty());
            row.range->setText(bounds.Empty() ? noneText(row.field, s) : row.box->RangeText());
        }
        frame->Revalidate();
    };
    // A value typed within a field's bounds is taken; one outside them, or none, stays as typed
    // and leaves the place as it was before the typing began.
    for (const FieldRow& row : rows) {
        auto typed = [=] {
            if (typing->box != row.box) *typing = Typing{row.box, map->State()};
            const ExtentMapState& from = typing->from;
            const bool takes = row.box->HasSize() && BoundsOf(from, row.field, perMiB).Holds(row.box->value());
            const ExtentMapState next = takes ? WithField(from, row.field, row.box->value(), perMiB) : from;
            const ExtentMapState& now = map->State();
            if (next.start == now.start && next.count == now.count) return;
            map->SetExtent(next.start, next.count);
            show(row.box);
        };
        QObject::connect(row.box, qOverload<int>(&QSpinBox::valueChanged), &dialog, typed);
        if (auto* edit = row.box->findChild<QLineEdit*>())
            QObject::connect(edit, &QLineEdit::textChanged, &dialog, [=] {
                if (!row.box->HasSize()) typed();
            });
    }
    QObject::connect(map, &CExtentMap::extentChanged, &dialog, [=] { show(nullptr); });
    // Typing begins afresh whenever a field is entered again.
    QObject::connect(qApp, &QApplication::focusChanged, &dialog, [=](QWidget*, QWidget* now) {
        for (const FieldRow& row : rows)
            if (now && (now == row.box || row.box->isAncestorOf(now))) typing->box = nullptr;
    });
    dialog.SetValidator([=] {
        const ExtentMapState& s = map->State();
        // Every field shows exactly the place that OK carries out.
        for (const FieldRow& row : rows) {
            if (!row.box->isEnabled()) continue;
            if (row.box->HasSize() && row.box->value() == ShownMiB(s, row.field, perMiB)) continue;
            QString reason = row.box->OutOfRangeReason();
            if (reason.isEmpty()) return tr("%1 MB cannot be taken here.").arg(row.box->value());
            const bool tooMuch = row.box->HasSize() && row.box->value() > row.box->Most();
            if (tooMuch && row.field == ExtentField::kSize && ShownMiB(s, ExtentField::kFreeBefore, perMiB) > 0 &&
                s.maxCount > s.hi - s.start)
                reason += QLatin1Char(' ') + tr("Make the free space before smaller to give it more room.");
            if (tooMuch && row.field == ExtentField::kFreeBefore && s.resizable && s.count > s.minCount)
                reason += QLatin1Char(' ') + tr("Make the partition smaller to leave more free space before it.");
            return reason;
        }
        if (s.start == original.start && s.count == original.count)
            return tr("Drag the partition or its edges, or type new sizes, to move or resize it.");
        return QString();
    });
    show(nullptr);
    if (!dialog.Run()) return false;
    state = map->State();
    return true;
}

}  // namespace panelhost::moveresize
