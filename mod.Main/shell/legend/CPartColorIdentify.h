// CPartColorIdentify: the one-line colour legend below the disk list and the disk map.
// It shows a swatch and a label for every kind of partition or space found on the model's
// disks, in the fixed order of PartKind, centred between two stretches; kinds that do not
// occur are left out. The disk panel owns it and rebuilds it with every new model; it keeps
// no model pointer. GUI thread only.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include "CDiskPartInfo.h"
#include "shell/legend/PartColorTable.h"

class CBPBox;
struct IManager;

class CPartColorIdentify : public QWidget {
    Q_OBJECT
public:
    explicit CPartColorIdentify(QWidget* parent = nullptr);

    // Rebuilds the items from the model's snapshots (dynamic disks included); a null model
    // or one without disks leaves only the two stretches.
    void Update(IManager* model);
    void UpdateFromSnapshots(const QVector<CDiskPartInfo>& disks);

    // The labels shown, in order (for tests and the style sheet).
    QStringList GetLabels() const;

private:
    void InitLayout();
    QWidget* CreateItem(PartKind kind, const QString& label);

    CBPBox* m_box = nullptr;
    QMap<int, QString> m_entries;
};
