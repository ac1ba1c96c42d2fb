// CBPToolButton: a state widget (CBPStateWidget colours, radii and flags) showing an image and
// a text. Built from a strip of `frames` state images (normal, hover, pressed, disabled) or
// from one image used in every state, with the text, an id, an alignment and a layout flag.
// Decided here:
//  - alignment 0: image and text centred; 1: from the left border; 2: toward the right;
//  - vertical false: image left of the text, `spacing` (default 5) between them; true: image
//    above the text;
//  - horizontal borders (SetHorBorder, default 10 and 10) lie left and right of the content;
//  - looks of the top bar by default: blue backgrounds, no frame, square corners, white text;
//  - text pixel size 14; text colours per state (SetTextColor with one colour sets all four);
//  - a left press emits sigMousePress(id); releasing over the button emits sigClick(id). A
//    button with a menu (SetMenu) opens it on the press, below its bottom-left corner moved by
//    the menu offset, through the modal seam, and emits no sigClick. SetMenu retires the
//    previous menu when it was the button's child (deleteLater); the button never owns a menu
//    it did not parent.
// GUI thread only.
#pragma once

#include <QColor>
#include <QPointer>
#include <QVector>

#include "CBPStateWidget.h"
#include "CShearPixmap.h"
#include "WidgetKitExport.h"

#include "CBPMenu.h"

class WIDGETKIT_EXPORT CBPToolButton : public CBPStateWidget {
    Q_OBJECT
public:
    CBPToolButton(const QString& imagePath, int frames, const QString& text, int id, int alignment = 0,
                  bool vertical = false, QWidget* parent = nullptr);
    CBPToolButton(const QString& imagePath, const QString& text, int id, int alignment = 0, bool vertical = false,
                  QWidget* parent = nullptr);

    int GetId() const { return m_id; }
    void SetText(const QString& text);
    void SetText(const QString& text, const QString& toolTip);
    QString GetText() const { return m_text; }
    void SetTextColor(const QColor& colour);
    void SetTextColor(const QVector<QColor>& colours);
    QColor GetTextColor(int index) const;
    void SetHorBorder(int left, int right);
    void SetSpacing(int spacing);
    // The size of one state image.
    QSize GetPixmapSize() const;
    // The image shown for a state (the single image for a one-image button).
    QPixmap GetStatePixmap(int state) const;

    void SetMenu(CBPMenu* menu);
    CBPMenu* GetMenu() const { return m_menu; }
    void setMenuOffset(int dx, int dy) { m_menuOffset = QPoint(dx, dy); }
    QPoint GetMenuOffset() const { return m_menuOffset; }

    QSize sizeHint() const override;
    // A tool button is never squeezed below its content.
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void sigClick(int id);
    void sigMousePress(int id);

protected:
    void OnExpose(QPainter& painter) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Init();

    CShearPixmap m_sprite;
    QString m_text;
    int m_id;
    int m_alignment;
    bool m_vertical;
    int m_leftBorder = 10;
    int m_rightBorder = 10;
    int m_spacing = 5;
    QVector<QColor> m_textColours;
    QPointer<CBPMenu> m_menu;
    QPoint m_menuOffset;
};
