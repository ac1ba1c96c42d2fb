// The update check's two roads: the manual (or configured) check behind a modal wait
// window, which reports every outcome, and the report of a finished manual check.
// GUI thread only.
#pragma once

#include <QString>

class CAutoUpdateInit;
class CBPSyncObj;
class QWidget;

using CheckUpdateMember = long (CAutoUpdateInit::*)(char*, char*, char*);

// Runs the check when `manual` is set or the per-user "AutoUpdate"/"StartChk" is not 0;
// true when the new-version window was shown. Only a manual check reports other outcomes.
bool CheckForUpdates(QWidget* parent, bool manual);

// Runs member on target behind the modal wait window showing waitText; answers its code,
// or 255 when no executer could be made.
long RunUpdateCheckWithWaitDialog(CBPSyncObj* sync, const QString& waitText, QWidget* parent, CAutoUpdateInit* target,
                                  CheckUpdateMember member, char* current, char* newVersion, char* link);

// Reports a non-zero code of a manual check: the latest-version window for 0x40200, else
// a message box.
void ShowUpdateCheckResult(QWidget* parent, int code);
