// CSwitchConfigDownload: the online switch-configuration download that main starts outside
// Windows PE. OnlineSwitchConfigThreadProc does the work on a thread of its own; main keeps
// that thread and, before the UI services are cleaned up, waits for it a bounded time, so
// the download never replaces the switch configuration after the end of the run (a thread
// still downloading then is left to finish and hands nothing over).
#pragma once

// The download: "onlineConfig" of group "Info" in "../res/UIConfig.ini" fetched with the
// download library into "../res/_temp_switch_config.ini" and handed to the UI services.
// Returns 0.
unsigned OnlineSwitchConfigThreadProc(void* argument);

class CSwitchConfigDownload {
public:
    // Starts the download thread (once).
    static void Start();
    // Waits up to timeoutMs for the thread and joins it; a download still running then is
    // cancelled and hands nothing over (a thread that still does not end is detached).
    // True when the thread has ended.
    static bool Finish(int timeoutMs);
};
