// CBPPushBtn: the library's push button, painted from its CBtnObj colours by state (frame,
// background, text; normal, hover, pressed, disabled) with an optional icon left of the text.
// Built as CBPPushBtn(text, id, alignType, fitWidth). Decided here:
//  - alignType 0: icon and text start at the left (12 px in); 1: they are centred;
//  - fitWidth: the button resizes itself to its content at construction and whenever its text,
//    icon or pixel size change (so its width() is meaningful at once); otherwise it keeps the
//    size its owner gives;
//  - a click emits sigBtnClicked(bound id); a button that has menu items (AppendMenuItem)
//    instead runs its menu below itself (through the modal seam) and emits
//    sigActionTriggered with the chosen entry, and no sigBtnClicked;
//  - text pixel size 14 unless SetPixelSize says otherwise;
//  - the button is flat (it paints itself), so style sheet rules for plain buttons written
//    with ":!flat" leave it alone.
// GUI thread only.
#pragma once

#include <QIcon>
#include <QPushButton>

#include "CBtnObj.h"
#include "WidgetKitExport.h"

class CBPMenu;
class CBPMenuItem;

class WIDGETKIT_EXPORT CBPPushBtn : public QPushButton, public CBtnObj {
    Q_OBJECT
public:
    explicit CBPPushBtn(const QString& text = QString(), int id = -1, int alignType = 1, bool fitWidth = false,
                        QWidget* parent = nullptr);

    void bindId(int id) { m_id = id; }
    int bindId() const { return m_id; }
    void setIcon(const QIcon& icon);
    void setText(const QString& text);
    void SetPixelSize(int pixels);
    int GetPixelSize() const { return m_pixelSize; }
    // Adds an entry (icon file, text, index as the entry's data) to the button's menu.
    CBPMenuItem* AppendMenuItem(const QString& iconPath, const QString& text, int index);
    CBPMenu* GetMenu() const { return m_menu; }
    // The current state (0 normal, 1 hover, 2 pressed, 3 disabled).
    int GetState() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void sigBtnClicked(int id);
    void sigActionTriggered(CBPMenuItem* item);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void colorsChanged() override { update(); }

private:
    void OnClicked();
    void Fit();

    int m_id;
    int m_alignType;
    bool m_fitWidth;
    bool m_hover = false;
    int m_pixelSize = 14;
    CBPMenu* m_menu = nullptr;
};
