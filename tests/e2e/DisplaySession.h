// DisplaySession: a private X server (Xvfb on a display number it picks itself) for the
// end-to-end test, real input through xdotool, and the questions the program's widget probe
// answers (where a widget of a given object name is on the screen). Owned by the test suite;
// the server ends with the session. Test thread only.
#pragma once

#include <QPoint>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <sys/types.h>

namespace e2e {

// One visible widget as the probe reports it: the asked property's value, its screen
// rectangle and whether it is enabled.
struct WidgetRect {
    QString value;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool enabled = false;
    QPoint Centre() const { return {x + width / 2, y + height / 2}; }
};

class DisplaySession {
public:
    DisplaySession() = default;
    ~DisplaySession();
    DisplaySession(const DisplaySession&) = delete;
    DisplaySession& operator=(const DisplaySession&) = delete;

    // Starts Xvfb; false with the reason in `error` when it cannot.
    bool Start(QString* error);
    QString Display() const { return m_display; }

    // Real input on the display: a left click at a screen point, keys ("ctrl+a", "Return")
    // and typed text. False when xdotool failed.
    bool Click(QPoint at, int button = 1) const;
    // Moves the pointer there and presses nothing.
    bool Hover(QPoint at) const;
    bool Keys(const QStringList& keys) const;
    bool Type(const QString& text) const;
    // Saves the whole screen as a PNG (to look at after a failure).
    bool Screenshot(const QString& path) const;

    // The probe behind `socket`: every visible widget named `name` (with `property`'s value
    // when one is given). Empty when none is visible or the program does not answer.
    static QVector<WidgetRect> Find(const QString& socket, const QString& name, const QString& property = QString());
    // Every entry of that text in a visible menu (value: the menu's object name).
    static QVector<WidgetRect> FindMenuEntry(const QString& socket, const QString& text);

    // Polls `ready` every 100 ms until it holds or `timeoutMs` passed; true when it held.
    static bool WaitFor(const std::function<bool()>& ready, int timeoutMs);

private:
    bool Xdotool(const QStringList& arguments) const;
    static QVector<WidgetRect> Ask(const QString& socket, const QByteArray& question);

    pid_t m_server = -1;
    QString m_display;
};

}  // namespace e2e
