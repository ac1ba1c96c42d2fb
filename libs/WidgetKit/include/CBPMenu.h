// CBPMenu: a QMenu with the library's looks set through plain setters (background
// gradient, frame and text colours, border, spacing, icon width, item height); the looks
// are applied as a style sheet. Popping it up goes through the modal seam: a test's
// answer is the index of the action to trigger (-1 for none).
#pragma once

#include <QColor>
#include <QMenu>
#include <QVariant>
#include <QVector>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBPMenu : public QMenu {
    Q_OBJECT
public:
    explicit CBPMenu(QWidget* parent = nullptr);

    // Adds an entry with an icon file (empty for none), a text and the entry's data.
    QAction* AddAction(const QString& iconPath, const QString& text, const QVariant& data = QVariant());
    int GetMenuWidth() const;
    void SetMenuItemHeight(int height);
    int GetMenuItemHeight() const { return m_itemHeight; }

    void SetBackgroundGradient(const QVector<QColor>& colours);
    QVector<QColor> GetBackgroundGradient() const { return m_gradient; }
    void SetBorder(int left, int top, int right, int bottom);
    QVector<int> GetBorder() const { return m_border; }
    void SetSpacing(int spacing);
    int GetSpacing() const { return m_spacing; }
    void SetIconWidth(int width);
    int GetIconWidth() const { return m_iconWidth; }
    void SetTextColor(const QColor& colour);
    void SetFrameColor(const QColor& colour);

    // Pops the menu up at pos (global) and answers the action chosen, or null.
    QAction* Run(const QPoint& pos);

private:
    void ApplyStyle();

    QVector<QColor> m_gradient;
    QVector<int> m_border{1, 1, 1, 1};
    int m_spacing = 0;
    int m_iconWidth = 24;
    int m_itemHeight = 30;
    QColor m_text{Qt::black};
    QColor m_frame;
};
