// CBPMenu: a QMenu with the library's looks set through plain setters (background
// gradient, frame and text colours, border, spacing, icon width, item height); the looks
// are applied as a style sheet. Until set otherwise the menu is opaque white with a light grey
// frame and black text, so it reads the same with or without a compositing manager. Entries are CBPMenuItem actions, or whole widgets
// (AddAction with a widget: the widget is the entry, the action carries the data).
// Running it modally (Run, or exec, which this class routes the same way) goes through the
// modal seam: a test's answer is the index of the action to trigger (-1 for none). popup()
// stays Qt's and is not modal.
#pragma once

#include <QColor>
#include <QMenu>
#include <QVariant>
#include <QVector>

#include "WidgetKitExport.h"

class CBPMenuItem;

class WIDGETKIT_EXPORT CBPMenu : public QMenu {
    Q_OBJECT
public:
    explicit CBPMenu(QWidget* parent = nullptr);

    // Adds an entry with an icon file (empty for none), a text and the entry's data.
    CBPMenuItem* AddAction(const QString& iconPath, const QString& text, const QVariant& data = QVariant());
    // Adds a widget as an entry (the menu takes it over); the action carries the data.
    QAction* AddAction(QWidget* widget, const QVariant& data);
    // The width the menu needs for its widest entry, borders, icon column and padding.
    int GetMenuWidth() const;
    void SetMenuItemHeight(int height);
    int GetMenuItemHeight() const { return m_itemHeight; }

    // Background: one colour, or a vertical gradient through the colours given.
    void SetBackgroundGradient(const QVector<QColor>& colours);
    void setBg(const QVector<QColor>& colours) { SetBackgroundGradient(colours); }
    QVector<QColor> GetBackgroundGradient() const { return m_gradient; }
    void SetBorder(int left, int top, int right, int bottom);
    QVector<int> GetBorder() const { return m_border; }
    void SetSpacing(int spacing);
    int GetSpacing() const { return m_spacing; }
    void SetIconWidth(int width);
    int GetIconWidth() const { return m_iconWidth; }
    void SetTextColor(const QColor& colour);
    void SetFrameColor(const QColor& colour);

    // Runs the menu at pos (global) and answers the action chosen, or null.
    QAction* Run(const QPoint& pos);
    QAction* exec(const QPoint& pos, QAction* at = nullptr);
    QAction* exec();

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
