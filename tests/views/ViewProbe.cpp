/*
 * Flattens the disk list and the disk map into rows of text, in the order shown. Both carry the
 * IManagerItem pointer of their partition, which lets a test match a list row with its map box.
 */
#include "ViewProbe.h"

#include "shell/diskmap/CDiskPartGroup.h"
#include "shell/diskmap/CDiskPartitionBox.h"
#include "shell/diskmap/CPartitionBox.h"
#include "shell/disklist/CDiskPartSelTree.h"

namespace viewtest {

// Only child rows are returned, each with the text of its disk. A disk without partition rows
// therefore adds nothing here, though DiskRowTexts still lists it.
QVector<ListRow> ListRows(CDiskPartSelTree* list) {
    QVector<ListRow> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = list->topLevelItem(i);
        for (int j = 0; j < top->childCount(); ++j) {
            QTreeWidgetItem* child = top->child(j);
            ListRow row;
            row.item = CDiskPartSelTree::GetItemOfRow(child);
            // The disk's text is read from the tooltip role of column 0, not from the column's own
            // text.
            row.disk = top->data(0, Qt::ToolTipRole).toString();
            row.text =
                QStringList{child->text(0), child->text(1), child->text(2), child->text(3)}.join(QStringLiteral(" | "));
            rows.append(row);
        }
    }
    return rows;
}

QStringList DiskRowTexts(CDiskPartSelTree* list) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->data(0, Qt::ToolTipRole).toString();
    return texts;
}

QVector<MapBox> MapBoxes(CDiskPartGroup* map) {
    QVector<MapBox> boxes;
    for (int i = 0; i < map->GetItemCount(); ++i) {
        CDiskPartitionBox* row = map->GetItem(i);
        // A position without a box row is skipped, so the result cannot be indexed by the map's
        // item numbers.
        if (!row) continue;
        for (CPartitionBox* box : row->GetPartitionBoxes()) {
            MapBox entry;
            entry.item = box->GetPartInfo()->item;
            entry.row = row->GetTitleText();
            entry.text = box->GetLetterText() + QLatin1Char(' ') + box->GetNameText() + QStringLiteral(" | ") +
                         box->GetSizeText();
            // The pointer is borrowed from the map and is good only while that box exists.
            entry.box = box;
            boxes.append(entry);
        }
    }
    return boxes;
}

QTreeWidgetItem* RowOf(CDiskPartSelTree* list, IManagerItem* item) { return list->FindRowOfItem(item); }

}  // namespace viewtest
