// What the disk list and the disk map show, read back as plain strings so that tests can
// compare the two views and check texts without looking at pixels.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <QMetaType>

#include "DeviceModel.h"

Q_DECLARE_METATYPE(IManagerItem*)

class CDiskPartSelTree;
class CDiskPartGroup;
class CPartitionBox;
class QTreeWidgetItem;

namespace viewtest {

// One partition row of the list: its item and its four column texts joined by " | ".
struct ListRow {
    IManagerItem* item = nullptr;
    QString disk;  // the disk row's text (rich text as given to the row widget)
    QString text;
};
QVector<ListRow> ListRows(CDiskPartSelTree* list);
QStringList DiskRowTexts(CDiskPartSelTree* list);

// One box of the map: its item and "letter name | size" as shown (the full name, before
// eliding), with the row's title.
struct MapBox {
    IManagerItem* item = nullptr;
    QString row;
    QString text;
    CPartitionBox* box = nullptr;
};
QVector<MapBox> MapBoxes(CDiskPartGroup* map);

// The list row of an item, or null.
QTreeWidgetItem* RowOf(CDiskPartSelTree* list, IManagerItem* item);

}  // namespace viewtest
