// Process-level services of the hub: the exit confirmation while operations are
// pending, the system shutdown (through the shell's hook), a coloured console line, the
// delivery of a plain Qt event and the small flags and pointer the hub keeps.
#include <QCoreApplication>
#include <QEvent>

#include <cstdio>
#include <unistd.h>

#include <platform/WinPrivilege.h>

#include "HubState.h"
#include "PendingOperation.h"

namespace {
std::mutex g_exitHookLock;
CUIPublic::ExitWindowsHook g_exitHook;
}  // namespace

int CUIPublic::ConfirmExitWithPendingOperations(QWidget* parent) {
    IOperationManager* manager = GetOperationManager();
    if (!manager || manager->GetCount() == 0) return 4;
    const int reply = ShowMessage(1,
                                  tr("Some operations are currently pending. The operations will not be executed if "
                                     "you exit the program.\nAre you sure you want to exit the program?"),
                                  parent, QString(), 260, QString());
    if (reply == 4) manager->DiscardAllOperations();
    return reply;
}

void CUIPublic::SetExitWindowsHook(ExitWindowsHook hook) {
    std::lock_guard<std::mutex> guard(g_exitHookLock);
    g_exitHook = std::move(hook);
}

bool CUIPublic::ShutdownSystem(bool powerOff) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid);
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    if (GetLastError() != ERROR_SUCCESS) return false;
    ExitWindowsHook hook;
    {
        std::lock_guard<std::mutex> guard(g_exitHookLock);
        hook = g_exitHook;
    }
    // Nothing here powers the machine off by itself: only the shell's hook, which asks the
    // session manager after the user agreed, does.
    const unsigned flags = powerOff ? 0x0C : 0x06;
    return hook && hook(flags, 0x80020003u);
}

void CUIPublic::PrintConsoleError(const char* text) {
    if (!text) return;
    const bool colours = isatty(fileno(stdout));
    std::fputs(colours ? "\033[31m" : "", stdout);
    std::fputs(text, stdout);
    std::fputs(colours ? "\033[0m\n" : "\n", stdout);
    std::fflush(stdout);
}

void CUIPublic::PostOrSendEvent(QObject* target, int eventType, bool send) {
    if (!target) return;
    if (send) {
        QEvent event(static_cast<QEvent::Type>(eventType));
        QCoreApplication::sendEvent(target, &event);
    } else {
        QCoreApplication::postEvent(target, new QEvent(static_cast<QEvent::Type>(eventType)), Qt::HighEventPriority);
    }
}

void CUIPublic::SetSuppressBootIniNotice(bool suppress) {
    if (CUIPublic* hub = Instance()) hub->m_suppressBootIniNotice = suppress;
}

bool CUIPublic::IsBootIniNoticeSuppressed() {
    CUIPublic* hub = Instance();
    return hub && hub->m_suppressBootIniNotice;
}

void CUIPublic::SetUserPointer(void* pointer) {
    if (CUIPublic* hub = Instance()) hub->m_userPointer = pointer;
}

void* CUIPublic::GetUserPointer() {
    CUIPublic* hub = Instance();
    return hub ? hub->m_userPointer : nullptr;
}
