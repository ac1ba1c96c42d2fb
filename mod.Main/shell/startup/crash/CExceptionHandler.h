// CExceptionHandler: the process's last line of defence. One process-wide instance
// (g_ExceptionHandler) installs the handler during static initialisation, before main runs;
// main installs it again as one of its first steps. A fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) on any thread posts the crash event, writes a text report "dump0.dmp"
// into the log folder (signal, faulting address, thread, backtrace; file mode 0600, never
// through a symbolic link) and ends the process with the same signal. An uncaught
// std::bad_alloc first explains the memory problem to the user, then aborts.
//
// The signal path only makes async-signal-safe calls: everything it needs (paths, the event,
// texts) is prepared by Install and RefreshProductTexts. When two threads crash at once the
// first writes the report and the second waits for the end of the process.
#pragma once

class CExceptionHandler {
public:
    CExceptionHandler();
    virtual ~CExceptionHandler();
    CExceptionHandler(const CExceptionHandler&) = delete;
    CExceptionHandler& operator=(const CExceptionHandler&) = delete;

    // (Re)installs the handlers and prepares the report path from the product log's folder
    // and the crash event of the configured product.
    virtual void Install();

    // Once the UI services exist: the product's crash-event name ("KSV_Crash_{...}" or
    // "KLT_Crash_{...}") and the translated memory message.
    static void RefreshProductTexts();
    // The report's path ("<log folder>/dump0.dmp").
    static const char* DumpPath();
    // The crash event's name as the system names it ("/KSV_Crash_{...}").
    static const char* CrashEventName();
};

// The process-wide instance.
extern CExceptionHandler g_ExceptionHandler;
