/*
 * Turns the model into disk snapshots, reduces their entries to the set of kinds that occur, and
 * builds one swatch-and-label item per kind. The box is created once in InitLayout and emptied and
 * refilled by each update. Update is only the step from model to snapshots, so UpdateFromSnapshots
 * gives the same legend for a list made elsewhere.
 */
#include "shell/legend/CPartColorIdentify.h"

#include <QHBoxLayout>

#include "CBPBox.h"
#include "CBPLabel.h"

#include "PartitionSnapshot.h"
#include "Util.h"
#include "shell/legend/CColorBlock.h"

CPartColorIdentify::CPartColorIdentify(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("part_color_identify"));
    InitLayout();
}

void CPartColorIdentify::InitLayout() {
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_box = new CBPBox(false, false, 0, false);
    m_box->SetSpacing(22);
    layout->addWidget(m_box);
    setFixedHeight(18);
}

void CPartColorIdentify::Update(IManager* model) {
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, model, true);
    UpdateFromSnapshots(disks);
}

void CPartColorIdentify::UpdateFromSnapshots(const QVector<CDiskPartInfo>& disks) {
    if (!m_box) return;
    m_entries.clear();
    m_box->RemoveChildren(true, true);
    m_box->AddSpacerItem(true);
    // The map key removes duplicates and sorts by the enum's number: entries found as Logical,
    // Primary, Logical leave keys 0 and 1, shown as Primary, then Logical. An entry without a kind
    // adds nothing.
    for (const CDiskPartInfo& disk : disks)
        for (const PartInfo& entry : disk.partitions)
            if (const std::optional<PartKind> kind = GetPartKind(entry))
                m_entries.insert(int(*kind), GetPartKindLabel(*kind));
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
        m_box->PackStart(CreateItem(PartKind(it.key()), it.value()));
    m_box->AddSpacerItem(true);
}

QWidget* CPartColorIdentify::CreateItem(PartKind kind, const QString& label) {
    auto* item = new CBPBox(false, false, 0, false);
    item->setObjectName(QStringLiteral("legend_item_%1").arg(int(kind)));
    item->SetSpacing(5);
    CColorBlock* swatch = nullptr;
    if (kind == PartKind::Unallocated) {
        swatch = new CColorBlock(Util::getResFullPath(QStringLiteral("../res/pci_unallocated.png")));
    } else {
        const PartColors colors = GetPartKindColors(kind);
        swatch = new CColorBlock(colors.start, colors.end, colors.fill);
    }
    item->PackStart(swatch);
    auto* text = new CBPLabel(label);
    // Plain text keeps Qt from guessing the format, so a translation that looks like markup is
    // shown literally.
    text->setTextFormat(Qt::PlainText);
    item->PackStart(text);
    return item;
}

QStringList CPartColorIdentify::GetLabels() const {
    QStringList labels;
    if (!m_box) return labels;
    // Reads back the widgets rather than m_entries, so the answer follows what the box holds;
    // children without a label inside are skipped.
    for (QWidget* item : m_box->GetChildren())
        if (auto* label = item->findChild<CBPLabel*>()) labels << label->text();
    return labels;
}
