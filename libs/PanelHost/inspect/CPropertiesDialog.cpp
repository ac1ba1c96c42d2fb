#include "CPropertiesDialog.h"

#include <QLabel>

namespace panelhost {

CPropertiesDialog::CPropertiesDialog(QWidget* parent, const char* objectName, const QString& title,
                                     IManagerItem* target, const QVector<Property>& properties)
    : COperationDialog(parent, objectName, title, target) {
    AddTargetLine(target);
    for (const Property& property : properties) {
        auto* value = new QLabel(property.value, this);
        value->setObjectName(QStringLiteral("prop_") + property.key);
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        AddRow(property.label, value);
    }
    SetMainButtonOnly(CBPPopWnd::Ok, tr("Close"));
}

}  // namespace panelhost
