// Running the start-up initialisation behind the splash window: ShowSplashDlg shows the
// splash, runs CInitilize::Init on the executer's worker thread while the UI thread keeps
// serving events (the splash animates, model callbacks sent to the UI thread are delivered)
// and returns once the initialisation has finished. UI thread only.
#pragma once

#include <QString>
#include <QtGlobal>

class CBPSyncObj;
class CInitilize;
class QObject;

void ShowSplashDlg();
// The initialisation object ShowSplashDlg made (null before the first run).
CInitilize* GetStartupInitializer();
// Runs the member on the worker behind the wait object; the member's result, or 255 when no
// executer could be made.
quint64 RunSyncExecuter(CBPSyncObj* wait, const QString& text, QObject* parent, CInitilize* worker,
                        unsigned long (CInitilize::*member)());
// The width in pixels of the text in that font family at that pixel size.
int GetTextPixelWidth(const QString& text, const QString& family, int pixelSize);
