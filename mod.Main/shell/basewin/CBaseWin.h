// CBaseWin: the frameless base of the main window (and through it of the wizard sheets): a
// QMainWindow without the window system's frame that draws its own: a 1 px border, a caption
// band with the logo, the title and five title-bar buttons cut from four-frame sprite strips,
// and a drop shadow in the frame's transparent margin. The frame is the platform's frame width
// f (left, right, bottom) and the caption height (f + caption) at the top; the client area
// (the central widget) lies inside, filled white. GUI thread only; owns nothing but its sprites.
// Decided here:
//  - title-bar ids: 1 menu, 2 help, 3 minimise, 4 maximise/restore, 5 close (laid out from the
//    right, 8 px apart), 7 logo, 8 online-service area (only with an OEM tag beginning
//    "MainLand"); a click fires on release over a button wherever the press began; a disabled
//    button swallows the mouse and does nothing;
//  - buttons are hit where they are drawn (one layout serves painting and hit testing);
//  - a press on the caption outside the buttons asks the window system to move the window
//    (QWindow::startSystemMove; where it refuses, the window follows the mouse); a press within
//    f px of an edge asks it to resize from that edge (startSystemResize); a double-click on
//    the caption outside the buttons maximises or restores;
//  - while maximised the frame margins vanish (the caption and client reach the screen edges),
//    button 4 shows the restore image, and logo, title and buttons are drawn f / 2 - 1 px lower;
//  - the window system's close request goes through CloseWindow(true), like button 5;
//  - constructing it installs the program's URL opener as the widget library's link opener;
//  - the drop shadow is painted only where transparent pixels show through
//    (CanDrawTranslucentWindows); otherwise the margin is an opaque light rim.
#pragma once

#include <QMainWindow>
#include <QMap>
#include <QPixmap>
#include <QRect>

#include <functional>

#include "CShearPixmap.h"

class CBaseWin : public QMainWindow {
    Q_OBJECT
public:
    // The title-bar mouse messages of the window, as the caption's mouse events deliver them.
    enum class NcMessage { MouseMove, ButtonDown, ButtonUp };

    explicit CBaseWin(QWidget* parent = nullptr);
    ~CBaseWin() override;

    int GetFrameWidth() const;
    int GetCaptionHeight() const;
    void SetTitle(const QString& title);
    QString GetTitle() const { return m_title; }
    void SetLogoPath(const QString& path);
    QString GetLogoPath() const { return m_logoPath; }
    void SetTitleButtonEnabled(int id, bool enabled);
    void SetTitleButtonVisible(int id, bool visible);
    int GetTitleButtonState(int id) const { return m_states.value(id, 0); }
    bool IsTitleButtonVisible(int id) const { return m_visible.value(id, false); }
    bool IsMaximized() const;
    // The rectangle where the button was last drawn, its left edge moved left by the frame
    // width; empty for any id but 1 to 5.
    QRect GetTitleButtonRect(int id) const;
    bool IsCursorInCaption() const;
    void OnTitleButtonClicked(int id);

    // Handles a title-bar mouse message at a point in window coordinates; true when consumed.
    bool HandleTitleMouse(NcMessage message, const QPoint& windowPos);
    // The title-bar id at a point in window coordinates, or -1.
    int HitTest(const QPoint& windowPos) const;
    // The window edges a point lies on for resizing (none while maximised).
    Qt::Edges ResizeEdgesAt(const QPoint& windowPos) const;

    virtual void CloseWindow(bool confirm);
    virtual bool TitleButtonHook(int id);

    // Test seam: what ending the event loop does (default QCoreApplication::exit); an empty
    // function restores the default.
    static void SetQuitHandlerForTests(std::function<void(int)> handler);

signals:
    void sigQuit(void* window);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

    // Asks the window system to move or resize the window with the mouse; false when it
    // cannot (then the base moves the window itself, or does not resize).
    virtual bool RequestSystemMove();
    virtual bool RequestSystemResize(Qt::Edges edges);

    void LoadTitleButtonSprites();
    void InitTitleButtonStates();
    void ResetTitleButtonStates();
    QPixmap GetButtonPixmap(int id, int state) const;
    QPixmap ScaleButtonPixmap(const QPixmap& image) const;
    void DrawTitleButton(QPainter& painter, int x, int y, int id, int state);
    void PaintTitle(QPainter& painter);

private:
    // Where the caption's parts go (window coordinates) for the current size and state; the
    // one layout that painting and hit testing share.
    struct CaptionLayout {
        QMap<int, QRect> buttons;
        QRect logo;
        QRect online;
        int titleX = 0;
        int y0 = 0;
    };
    CaptionLayout LayoutCaption() const;
    // The frame margin in force: the frame width, or 0 while maximised.
    int ActiveFrame() const;
    bool HasOnlineService() const;
    void UpdateFrameMargins();
    void RepaintCaption();

    QMap<int, CShearPixmap> m_sprites;
    QMap<int, int> m_states;
    QMap<int, bool> m_visible;
    QPixmap m_restoreImage;
    QString m_logoPath;
    QString m_title;
    QMap<int, QRect> m_buttonRects;
    bool m_translucent = false;
    bool m_selfMoving = false;
    QPoint m_moveGrab;
};
