#include "shell/legend/CPartColorIdentify.h"

#include <QHBoxLayout>
#include <QLabel>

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
    m_box = new QWidget(this);
    m_boxLayout = new QHBoxLayout(m_box);
    m_boxLayout->setContentsMargins(0, 0, 0, 0);
    m_boxLayout->setSpacing(22);
    layout->addWidget(m_box);
    setFixedHeight(18);
}

void CPartColorIdentify::Update(IManager* model) {
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, model, true);
    UpdateFromSnapshots(disks);
}

void CPartColorIdentify::UpdateFromSnapshots(const QVector<CDiskPartInfo>& disks) {
    if (!m_boxLayout) return;
    m_entries.clear();
    // The old items may still be under the mouse of a nested loop's event: retire them.
    while (QLayoutItem* item = m_boxLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    m_boxLayout->addStretch(1);
    for (const CDiskPartInfo& disk : disks)
        for (const PartInfo& entry : disk.partitions)
            if (const std::optional<PartKind> kind = GetPartKind(entry))
                m_entries.insert(int(*kind), GetPartKindLabel(*kind));
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
        m_boxLayout->addWidget(CreateItem(PartKind(it.key()), it.value()));
    m_boxLayout->addStretch(1);
}

QWidget* CPartColorIdentify::CreateItem(PartKind kind, const QString& label) {
    auto* item = new QWidget(m_box);
    item->setObjectName(QStringLiteral("legend_item_%1").arg(int(kind)));
    auto* layout = new QHBoxLayout(item);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    CColorBlock* swatch = nullptr;
    if (kind == PartKind::Unallocated) {
        swatch = new CColorBlock(Util::getResFullPath(QStringLiteral("../res/pci_unallocated.png")), item);
    } else {
        const PartColors colors = GetPartKindColors(kind);
        swatch = new CColorBlock(colors.start, colors.end, colors.fill, item);
    }
    layout->addWidget(swatch);
    auto* text = new QLabel(label, item);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    return item;
}

QStringList CPartColorIdentify::GetLabels() const { return m_entries.values(); }
