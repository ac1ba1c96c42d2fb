// CTreeItemDelegate: row background by hover and selection, then Qt's painting without the
// selection highlight and the focus frame.
#include "CTreeItemDelegate.h"

#include <QPainter>

CTreeItemDelegate::CTreeItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void CTreeItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // Selection is tested first, so a selected row under the mouse keeps kSelectedColour.
    if (opt.state & QStyle::State_Selected)
        painter->fillRect(opt.rect, kSelectedColour);
    else if (opt.state & QStyle::State_MouseOver)
        painter->fillRect(opt.rect, kHoverColour);
    // Qt's own painting draws highlight, hover and focus from these flags, over the fill made
    // above, so they are cleared in the copy, and only after the colour was chosen from them.
    opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    opt.palette.setColor(QPalette::Text, kTextColour);
    QStyledItemDelegate::paint(painter, opt, index);
}

QSize CTreeItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // A taller hint from Qt stands; only smaller ones are raised to kMinRowHeight.
    size.setHeight(qMax(size.height(), kMinRowHeight));
    return size;
}
