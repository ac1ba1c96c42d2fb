// The start-up environment checks and service calls that main runs before any window exists
// (administrator rights, single instance, safe mode, the driver service), with the service and
// product probes of the same family that nothing in the program calls. Main thread only.
//
// Administrator means root, or a process that can open every disk of the disk table for
// writing (images that are missing or marked read-only do not count). Safe mode and the
// Windows version come from the host profile; services from the platform's service table.
#pragma once

// Switches off the FMA3 code paths of an older run-time library when it is loaded; nothing
// when the library or its export is absent (always, here).
void DisableFma3InNewerRuntime();
bool IsUserAdministrator();
bool IsSafeMode();
// Takes the single-instance mutex; true when another instance holds it (or access to it is
// denied). The first instance keeps the mutex for the rest of the process and listens for
// later starts (CInstanceActivator).
bool IsAnotherInstanceRunning();
// True when another instance runs: its main window is brought forward, or "%1 is running."
// is shown when it cannot be reached.
bool CheckSingleInstance();
// True to go on: administrator (else "You must run %1 with administrator privileges.") and
// no other instance.
bool CheckStartupRights();
// Main's checks in their order: CheckStartupRights, then safe mode (the message "Cannot run
// into safe mode.!"); true to go on.
bool RunEnvironmentChecks();
// True when the service started or was already running.
bool StartServiceByName(const char* name);
bool StopServiceByName(const char* name);
bool IsServiceDatabaseLocked();
// Polls IsServiceDatabaseLocked up to 60 times, one pause after every locked answer; true
// when it stayed locked.
bool WaitServiceDatabaseUnlocked();
// Whether the named antivirus product is installed; out (512 characters) receives its
// product name.
bool IsBitDefenderInstalled(char* out);
// Whether the maker's backup updater holds its global mutex.
bool IsBackupUpdaterRunning();

// The single-instance mutex name of the configured product.
const char* SingleInstanceMutexName();

// Test seams. -1 asks the system again; 0 or 1 answers IsUserAdministrator.
void SetAdministratorAnswerForTests(int answer);
// Gives the single-instance mutex up and stops listening, as when the first instance ends.
void ReleaseSingleInstanceForTests();
// The pause of WaitServiceDatabaseUnlocked (1000 ms by default).
void SetServiceLockPollMs(int milliseconds);
