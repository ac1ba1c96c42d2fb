// CPropertiesDialog: the read-only window of the properties controllers. It shows, under the
// operation frame's title and target line, one row per fact ("Capacity: 16.00 GB ..."), each
// value selectable so it can be copied, and a Close button alone. Rows that do not fit the screen
// scroll, so that the window and its Close button stay on it. Nothing in it changes the
// disk or the model. Each value label is named "prop_<key>" for tests and the widget probe.
// Owned by the controller that runs it, on the stack; GUI thread only.
#pragma once

#include <QString>
#include <QVector>

#include "COperationDialog.h"

namespace panelhost {

class CPropertiesDialog : public COperationDialog {
    Q_OBJECT
public:
    struct Property {
        QString key;    // names the value label: "prop_<key>"
        QString label;  // "Capacity:"
        QString value;
    };

    CPropertiesDialog(QWidget* parent, const char* objectName, const QString& title, IManagerItem* target,
                      const QVector<Property>& properties);
};

}  // namespace panelhost
