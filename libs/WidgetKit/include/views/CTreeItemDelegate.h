// CTreeItemDelegate: paints the rows of a library tree list: a row at least 32 px high, the
// hovered row in (243,248,255), the selected row in (225,238,255), no focus rectangle; text
// and icon as Qt draws them. Cells holding a widget (setItemWidget) show the widget over the
// row background.
#pragma once

#include <QColor>
#include <QStyledItemDelegate>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CTreeItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CTreeItemDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int kMinRowHeight = 32;
    static inline const QColor kHoverColour{243, 248, 255};
    static inline const QColor kSelectedColour{225, 238, 255};
    static inline const QColor kTextColour{38, 52, 68};
};
