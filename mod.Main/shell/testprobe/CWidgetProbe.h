// CWidgetProbe: lets the end-to-end test find widgets on a real display by their object
// names, so that it can drive the program with real mouse and keyboard input without fixed
// pixel positions. It exists only in builds with the tests, and listens only when the
// environment variable DW_WIDGET_PROBE names a local socket (the test picks a fresh name);
// the socket admits the same user only. It answers read-only questions, one line each:
//   "rects <objectName, percent-encoded> [<property>]" -> one line per visible widget of that name:
//        "<property value or -> <x> <y> <width> <height> <enabled 0|1>" (screen coordinates),
//        then "end";
//   "entry <text, percent-encoded>" -> one line per entry of that text (without its "&") in a
//        visible menu: "<the menu's object name or -> <x> <y> <width> <height> <enabled 0|1>",
//        then "end";
// anything else -> "error". Lines longer than 512 bytes close the connection. GUI thread.
#pragma once

// Starts the probe once when the build has it and the environment asks for it.
void StartWidgetProbeIfAsked();
