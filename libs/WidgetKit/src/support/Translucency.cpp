// CanDrawTranslucentWindows: the compositing manager's selection owner on X11.
#include "Translucency.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

#include <cstdio>

namespace {
bool X11Compositing() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(display));
    const Atom selection = XInternAtom(display, name, False);
    const bool composited = XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return composited;
}
}  // namespace

namespace WidgetKit {

bool CanDrawTranslucentWindows() {
    // Asked once: a connection to the X server per question would cost every tip its start.
    static const bool answer = [] {
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("offscreen") || platform.startsWith(QLatin1String("wayland"))) return true;
        if (platform == QLatin1String("xcb")) return X11Compositing();
        return false;
    }();
    return answer;
}

}  // namespace WidgetKit
