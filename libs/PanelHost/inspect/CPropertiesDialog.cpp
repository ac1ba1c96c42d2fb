#include "CPropertiesDialog.h"

#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace panelhost {

namespace {
// Room the window takes on screen besides its rows: its title bar, the target line, the Close
// button and the margins between them.
constexpr int kAroundRows = 240;
// The rows never get less room than this, however small the screen.
constexpr int kLeastRowsHeight = 120;

// The rows, as high as they need up to `most`; beyond it they scroll, so that the window stays
// on the screen with its Close button.
class RowsArea : public QScrollArea {
public:
    RowsArea(QWidget* rows, int most, QWidget* parent) : QScrollArea(parent), m_most(most) {
        setObjectName(QStringLiteral("prop_rows"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        setWidget(rows);
    }

    QSize sizeHint() const override {
        const QSize rows = widget()->sizeHint();
        return {rows.width() + verticalScrollBar()->sizeHint().width(), std::min(rows.height(), m_most)};
    }
    QSize minimumSizeHint() const override { return {sizeHint().width(), std::min(sizeHint().height(), m_most)}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        QWidget* rows = widget();
        const int needed = rows->hasHeightForWidth() ? rows->heightForWidth(width) : rows->sizeHint().height();
        return std::min(needed, m_most);
    }

private:
    int m_most;
};

int RoomForRows(QWidget* parent) {
    QScreen* screen = parent ? parent->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    const int available = screen ? screen->availableGeometry().height() : 768;
    return std::max(kLeastRowsHeight, available - kAroundRows);
}
}  // namespace

CPropertiesDialog::CPropertiesDialog(QWidget* parent, const char* objectName, const QString& title,
                                     IManagerItem* target, const QVector<Property>& properties)
    : COperationDialog(parent, objectName, title, target) {
    AddTargetLine(target);
    auto* rows = new QWidget;
    auto* form = new QFormLayout(rows);
    form->setContentsMargins(0, 0, 0, 0);
    form->setVerticalSpacing(10);
    form->setHorizontalSpacing(12);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    for (const Property& property : properties) {
        auto* value = new QLabel(property.value, rows);
        value->setObjectName(QStringLiteral("prop_") + property.key);
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        form->addRow(property.label, value);
    }
    AddWidget(new RowsArea(rows, RoomForRows(parent), this));
    SetMainButtonOnly(CBPPopWnd::Ok, tr("Close"));
}

}  // namespace panelhost
