// What the main window stands on from the window library: the frameless base (CBaseWin) and
// the box widget (CBPBox). Until those are part of the build, plain stand-ins with the same
// members take their place: a QMainWindow with the system's own frame, and a box over a
// QBoxLayout.
#pragma once

#if __has_include("shell/basewin/CBaseWin.h")
#include "shell/basewin/CBaseWin.h"
#else
#include <QCoreApplication>
#include <QMainWindow>
#include <QSet>
#include <QString>

#include <functional>

#include "CUIPublic.h"

class CBaseWin : public QMainWindow {
public:
    // The title is more than decoration: CMainWin compares window titles with GetTitle to find the
    // handle it hands to the downloader.
    explicit CBaseWin(QWidget* parent = nullptr) : QMainWindow(parent) { SetTitle(CUIPublic::GetProductName(true)); }

    int GetFrameWidth() const { return 4; }
    int GetCaptionHeight() const { return 30; }
    void SetTitle(const QString& title) { setWindowTitle(title); }
    QString GetTitle() const { return windowTitle(); }
    void SetTitleButtonEnabled(int, bool) {}
    // Only hidden ids are stored, so a button counts as visible until it is hidden.
    void SetTitleButtonVisible(int id, bool visible) {
        if (visible) {
            m_hidden.remove(id);
        } else {
            m_hidden.insert(id);
        }
    }
    // Ids outside 1 to 5 are reported as not visible whatever was set: after
    // SetTitleButtonVisible(8, true), id 8 still gives false.
    bool IsTitleButtonVisible(int id) const { return id >= 1 && id <= 5 && !m_hidden.contains(id); }

    // The answer 256 to the confirmation keeps the window open; any other answer goes on. With
    // confirm false nothing is asked.
    virtual void CloseWindow(bool confirm) {
        if (confirm && CUIPublic::ConfirmExitWithPendingOperations(this) == 256) return;
        hide();
        if (QuitHandler()) {
            QuitHandler()(0);
        } else {
            // This ends the event loop with code 0 and returns; it does not terminate the process
            // on the spot.
            QCoreApplication::exit(0);
        }
    }
    virtual bool TitleButtonHook(int) { return false; }

    // The handler is shared by all windows and stays set until replaced; an empty function brings
    // back the normal exit.
    static void SetQuitHandlerForTests(std::function<void(int)> handler) { QuitHandler() = std::move(handler); }

private:
    // A static inside the function lets the header define the shared handler without a source
    // file.
    static std::function<void(int)>& QuitHandler() {
        static std::function<void(int)> handler;
        return handler;
    }
    QSet<int> m_hidden;
};
#endif

#if __has_include("CBPBox.h")
#include "CBPBox.h"
#else
#include <QBoxLayout>
#include <QColor>
#include <QPalette>
#include <QWidget>

class CBPBox : public QWidget {
public:
    explicit CBPBox(bool vertical = true, bool = false, int spacing = 0, bool = false, QWidget* parent = nullptr)
        : QWidget(parent),
          m_layout(new QBoxLayout(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this)) {
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(spacing);
    }
    void PackStart(QWidget* widget, bool expand = false, bool = false, int = 0,
                   Qt::Alignment alignment = Qt::Alignment()) {
        // Stretch 1 lets expanding widgets share the spare room equally, while stretch 0 leaves a
        // widget at its preferred size as long as others expand.
        m_layout->addWidget(widget, expand ? 1 : 0, alignment);
    }
    void SetSpacing(int spacing) { m_layout->setSpacing(spacing); }
    void SetBorderWidth(int left, int top, int right, int bottom) {
        m_layout->setContentsMargins(left, top, right, bottom);
    }
    void SetDrawFrame(bool) {}
    void SetFrameClr(const QColor&) {}
    void SetBgClr(const QColor& colour) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, colour);
        setPalette(palette);
        // Without this flag a child widget does not paint its palette's window colour, and the new
        // background would not show.
        setAutoFillBackground(true);
    }

private:
    // Owned by the box, which is its parent, so it needs no delete.
    QBoxLayout* m_layout;
};
#endif
