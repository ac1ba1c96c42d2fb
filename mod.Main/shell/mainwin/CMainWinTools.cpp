// CMainWin: the advertised companion tools, their install queue, the download thread and the
// downloader's progress messages. Placeholder bodies: nothing is advertised, launched or
// downloaded yet.
#include "shell/mainwin/CMainWin.h"

#include "LogWriter.h"

void CMainWin::InitToolTable() { m_toolTable.clear(); }

void CMainWin::LaunchOrInstallTool(int id) {
    if (LaunchInstalledTool(id)) return;
    CLogWriter::Log("CMainWin::LaunchOrInstallTool(%d): companion tools are not built.", id);
}

bool CMainWin::LaunchInstalledTool(int) { return false; }

bool CMainWin::GetToolInstallPath(int, QString&) { return false; }

bool CMainWin::OpenToolWebPage(int) { return true; }

bool CMainWin::ShowInstallPrompt(QWidget*, const AdvertisedToolInfo&) { return false; }

void CMainWin::StartDownloadThread(int) {}

int CMainWin::PopToolQueue() {
    QMutexLocker hold(&m_toolQueueMutex);
    return m_toolQueue.isEmpty() ? -1 : m_toolQueue.first();
}

void CMainWin::RemoveQueuedTool(int id) {
    QMutexLocker hold(&m_toolQueueMutex);
    m_toolQueue.removeOne(id);
}

int CMainWin::FindToolIdByName(const QString&) { return -1; }

CToolsMenuItem* CMainWin::GetToolMenuItem(int) { return nullptr; }

CToolsMenuItem* CMainWin::FindToolMenuItemByName(const QString& name) {
    return GetToolMenuItem(FindToolIdByName(name));
}

void CMainWin::StopDownloadThread() {}

void CMainWin::ResetWaitingTools() {}

void CMainWin::WriteWindowHandleFile() {}

bool CMainWin::nativeEvent(const QByteArray& eventType, void* message, long* result) {
    return CBaseWin::nativeEvent(eventType, message, result);
}
