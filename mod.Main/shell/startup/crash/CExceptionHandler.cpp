/*
 * Writes a crash report when the process dies of a fatal signal or an unhandled C++ exception.
 * Install, run by the constructor of the global object at the end, prepares the paths, the
 * semaphore and the alternate stack in static storage, because OnFatalSignal may not allocate or
 * call Qt. OnTerminate handles exceptions first, tells the user if memory ran out, and then
 * aborts, which leads into OnFatalSignal through SIGABRT. RefreshProductTexts later replaces the
 * provisional text and event name, once the product is known.
 */
#include "shell/startup/crash/CExceptionHandler.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

#include <execinfo.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "CUIPublic.h"
#include "LogWriter.h"
#include "ModalSeam.h"

namespace {

constexpr int kPathBytes = 520;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
const char kKsvEvent[] = "/KSV_Crash_{FC1A0E29-3523-4152-B110-3340363E5DB7}";
const char kKltEvent[] = "/KLT_Crash_{800A8EF9-B918-4990-8E0C-77A1FBE65FEC}";

// Everything the signal path reads, prepared outside it.
char g_dumpPath[kPathBytes] = {};
char g_programPath[kPathBytes] = {};
const char* g_eventName = kKsvEvent;
sem_t* g_event = SEM_FAILED;
std::atomic<bool> g_crashing{false};
alignas(16) char g_altStack[64 * 1024];

std::string g_memoryText;  // the terminate path only

// ---- async-signal-safe output ----

void Put(int fd, const char* text) {
    // One write may take only part of the text, so the loop goes on from where it stopped. An
    // error gives the rest up, as nothing in a signal handler could report it.
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Digits come out lowest first, are padded with zeros and then reversed. For 255 in base 16 with
// minDigits 4 the buffer holds "ff00" and the output is "00ff". At most 31 digits fit, enough for
// any 64-bit value in base 10 or 16.
void PutUnsigned(int fd, unsigned long long value, unsigned base, int minDigits = 1) {
    char digits[32];
    int n = 0;
    do {
        const unsigned d = static_cast<unsigned>(value % base);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value != 0 && n < 31);
    while (n < minDigits && n < 31) digits[n++] = '0';
    char out[33];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
    Put(fd, out);
}

void PutAddress(int fd, const void* address) {
    Put(fd, "0x");
    PutUnsigned(fd, reinterpret_cast<uintptr_t>(address), 16, 16);
}

const char* SignalName(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void WriteReport(int fd, int sig, const siginfo_t* info, const void* context) {
    Put(fd, "Crash report\nProgram: ");
    Put(fd, g_programPath);
    Put(fd, "\nProcess: ");
    PutUnsigned(fd, static_cast<unsigned long long>(getpid()), 10);
    Put(fd, "\nThread: ");
    PutUnsigned(fd, static_cast<unsigned long long>(syscall(SYS_gettid)), 10);
    Put(fd, "\nSignal: ");
    PutUnsigned(fd, static_cast<unsigned>(sig), 10);
    Put(fd, " (");
    Put(fd, SignalName(sig));
    Put(fd, ")\nCode: ");
    // A negative code is printed as its unsigned 32-bit value, so -6 appears as 4294967290.
    PutUnsigned(fd, info ? static_cast<unsigned>(info->si_code) : 0u, 10);
    // The address and the sender share storage in siginfo_t. A positive code comes from the kernel
    // and goes with the address; zero or less means that a process sent the signal, as with kill
    // or raise, and then the sender is the valid part.
    if (info && info->si_code > 0) {
        Put(fd, "\nAddress: ");
        PutAddress(fd, info->si_addr);
    } else if (info) {
        Put(fd, "\nSent by process: ");
        PutUnsigned(fd, static_cast<unsigned long long>(info->si_pid), 10);
    }
#if defined(__x86_64__)
    if (context) {
        Put(fd, "\nInstruction: ");
        PutAddress(fd,
                   reinterpret_cast<const void*>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]));
    }
#else
    (void)context;
#endif
    Put(fd, "\nBacktrace:\n");
    void* frames[64];
    const int count = backtrace(frames, 64);
    // This variant writes straight to the descriptor, while backtrace_symbols would call malloc,
    // whose state may be broken or locked at this point.
    backtrace_symbols_fd(frames, count, fd);
    Put(fd, "End of report\n");
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
    // The exchange lets exactly one thread through: the first gets false and goes on.
    if (g_crashing.exchange(true)) {
        // Another thread is writing the report; the process ends when it is done.
        for (;;) pause();
    }
    // Posted before the file is touched, so a waiting process hears of the crash even if the
    // report cannot be written.
    if (g_event != SEM_FAILED) sem_post(g_event);
    if (g_dumpPath[0]) {
        // An older report is overwritten, a symbolic link at this path is refused, and only the
        // owner can read the new file.
        const int fd = open(g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            WriteReport(fd, sig, info, context);
            close(fd);
        }
    }
    // End with the same signal: default action, then raise again (delivered when the handler
    // returns; a fault re-executes and hits the default action).
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    sigemptyset(&dflt.sa_mask);
    sigaction(sig, &dflt, nullptr);
    raise(sig);
}

void OnTerminate() {
    bool outOfMemory = false;
    // The pointer is null when terminate was called without an active exception, for example by
    // destroying a joinable std::thread. Rethrowing is how the type can be examined.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        } catch (...) {
        }
    }
    if (outOfMemory) {
        std::fprintf(stderr, "%s\n", g_memoryText.c_str());
        QCoreApplication* app = QCoreApplication::instance();
        // A message box needs a QApplication and its own thread; otherwise the line on the
        // standard error is all the user gets.
        if (qobject_cast<QApplication*>(app) && QThread::currentThread() == app->thread()) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("KSVUI"), QString::fromStdString(g_memoryText));
            WidgetKit::RunModal(&box, box.text(), [&box] { return box.exec(); });
        }
    }
    // A terminate handler must not return. The SIGABRT raised here makes OnFatalSignal write the
    // report.
    std::abort();
}

void CopyText(char* out, const std::string& text) {
    // strncpy leaves a text of 519 or more characters unterminated, so the last byte is set by
    // hand.
    std::strncpy(out, text.c_str(), kPathBytes - 1);
    out[kPathBytes - 1] = '\0';
}

void OpenEvent(const char* name) {
    // Comparing pointers is enough, because the names passed in are the two constants above. After
    // a failed open the same name is tried again.
    if (g_event != SEM_FAILED && g_eventName == name) return;
    if (g_event != SEM_FAILED) sem_close(g_event);
    g_eventName = name;
    g_event = sem_open(name, O_CREAT, 0600, 0);
}

QString MemoryText() {
    return QCoreApplication::translate("CExceptionHandler",
                                       "%1 has encountered a memory problem and needs to close.\nWe are sorry for "
                                       "the inconvenience.\nYou can enlarge your virtual memory and try again.");
}

}  // namespace

CExceptionHandler::CExceptionHandler() { Install(); }

CExceptionHandler::~CExceptionHandler() = default;

void CExceptionHandler::Install() {
    std::string log = CLogWriter::LogFile();
    const size_t slash = log.find_last_of('/');
    // The report goes beside the log: "/a/b/x.log" gives "/a/b/dump0.dmp", and a name without a
    // folder gives "./dump0.dmp".
    CopyText(g_dumpPath, (slash == std::string::npos ? std::string(".") : log.substr(0, slash)) + "/dump0.dmp");
    char self[kPathBytes] = {};
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    CopyText(g_programPath, n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("?"));
    // A text that is already set is kept, so calling Install again does not undo
    // RefreshProductTexts.
    if (g_memoryText.empty()) g_memoryText = MemoryText().arg(QStringLiteral("Varnok Diskwright")).toStdString();
    OpenEvent(g_eventName);

    // The first backtrace loads the unwinder; do it here, not in the signal path.
    void* frames[2];
    backtrace(frames, 2);

    // Lets the handler run even when the normal stack has overflowed. The setting belongs to the
    // thread that calls Install.
    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof(g_altStack);
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = &OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);
    std::set_terminate(&OnTerminate);
}

void CExceptionHandler::RefreshProductTexts() {
    const bool ksv = CUIPublic::IsKSV();
    g_memoryText = MemoryText().arg(CUIPublic::GetProductName(true)).toStdString();
    OpenEvent(ksv ? kKsvEvent : kKltEvent);
}

const char* CExceptionHandler::DumpPath() { return g_dumpPath; }

const char* CExceptionHandler::CrashEventName() { return g_eventName; }

// Defined after the state above so that the state is initialised before the constructor runs.
CExceptionHandler g_ExceptionHandler;
