#include "CMoveResizeDialog.h"

#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>

#include "CExtentMap.h"
#include "COperationDialog.h"
#include "texts/SizeFormat.h"

namespace panelhost::moveresize {

namespace {
constexpr int64_t kMiB = 1 << 20;

QSpinBox* MiBField(QWidget* parent, const char* name) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setSuffix(QStringLiteral(" MB"));
    box->setKeyboardTracking(false);
    return box;
}

int ToField(int64_t sectors, int64_t perMiB) { return int(std::min<int64_t>(sectors / perMiB, 0x7FFFFFFF)); }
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
    auto* before = MiBField(&dialog, "freeBeforeMiB");
    auto* size = MiBField(&dialog, "sizeMiB");
    auto* after = MiBField(&dialog, "freeAfterMiB");
    const int64_t room = state.hi - state.lo - state.lead;
    before->setRange(0, ToField(room, perMiB));
    after->setRange(0, ToField(room, perMiB));
    if (state.resizable) {
        size->setRange(int(std::min<int64_t>((state.minCount + perMiB - 1) / perMiB, 0x7FFFFFFF)),
                       ToField(std::min(state.maxCount, room), perMiB));
    } else {
        size->setRange(ToField(state.count, perMiB), ToField(state.count, perMiB));
        size->setEnabled(false);
    }
    dialog.AddRow(tr("Free space before:"), before);
    dialog.AddRow(tr("Partition size:"), size);
    dialog.AddRow(tr("Free space after:"), after);
    if (state.resizable) {
        dialog.AddText(tr("The partition can take from %1 (what its files need) to %2.")
                           .arg(FormatSize(state.minCount * int64_t(sectorSize)),
                                FormatSize(std::min(state.maxCount, room) * int64_t(sectorSize))));
    } else if (!fixedReason.isEmpty()) {
        dialog.AddText(fixedReason);
    }

    // Shows the map's state in the fields, leaving alone the one the user is typing in.
    auto show = [=](QSpinBox* editing) {
        const ExtentMapState& s = map->State();
        const std::pair<QSpinBox*, int64_t> values[] = {
            {before, s.start - s.lead - s.lo}, {size, s.count}, {after, s.hi - s.start - s.count}};
        for (const auto& [box, sectors] : values) {
            if (box == editing) continue;
            const QSignalBlocker quiet(box);
            box->setValue(ToField(sectors, perMiB));
        }
        frame->Revalidate();
    };
    show(nullptr);
    QObject::connect(map, &CExtentMap::extentChanged, &dialog, [=] { show(nullptr); });
    QObject::connect(before, qOverload<int>(&QSpinBox::valueChanged), &dialog, [=](int mib) {
        const ExtentMapState& s = map->State();
        int64_t start = s.lo + s.lead + int64_t(mib) * perMiB;
        start = (start + s.alignment - 1) / s.alignment * s.alignment;
        map->SetExtent(start, s.count);
        show(before);
    });
    QObject::connect(size, qOverload<int>(&QSpinBox::valueChanged), &dialog, [=](int mib) {
        const ExtentMapState& s = map->State();
        map->SetExtent(s.start, int64_t(mib) * perMiB);
        show(size);
    });
    QObject::connect(after, qOverload<int>(&QSpinBox::valueChanged), &dialog, [=](int mib) {
        const ExtentMapState& s = map->State();
        if (s.resizable)
            map->SetExtent(s.start, s.hi - s.start - int64_t(mib) * perMiB);
        else
            map->SetExtent((s.hi - s.count - int64_t(mib) * perMiB) / s.alignment * s.alignment, s.count);
        show(after);
    });
    dialog.SetValidator([=] {
        const ExtentMapState& s = map->State();
        if (s.start == original.start && s.count == original.count)
            return tr("Drag the partition or its edges, or type new sizes, to move or resize it.");
        return QString();
    });
    if (!dialog.Run()) return false;
    state = map->State();
    return true;
}

}  // namespace panelhost::moveresize
