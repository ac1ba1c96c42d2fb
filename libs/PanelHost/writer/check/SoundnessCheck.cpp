#include "writer/check/SoundnessCheck.h"

#include <QStringList>

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

#include "DeviceItems.h"
#include "LogWriter.h"
#include "moveresize/journal/UndoJournalFormat.h"
#include "writer/tools/CToolRunner.h"

namespace inplace {

namespace {

// The longest a checker may run.
constexpr int kCheckerTimeMs = 4 * 60 * 60 * 1000;
// The most of a finding kept for the words shown.
constexpr int kFindingChars = 240;

std::mutex g_seamLock;
SoundnessSeam g_seam;

using Family = CheckerFamily;

// The folder of this library, where the resize guard lies beside it.
QString GuardLibrary() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&GuardLibrary), &info) || !info.dli_fname) return QString();
    const QString file = QString::fromLocal8Bit(info.dli_fname);
    const int slash = file.lastIndexOf('/');
    return (slash < 0 ? QStringLiteral(".") : file.left(slash)) + QStringLiteral("/libdwresizeguard.so");
}

// A path a tool never reads as an option.
QString ToolPath(const std::string& image) {
    const QString path = QString::fromLocal8Bit(image.c_str());
    return path.startsWith('-') ? QStringLiteral("./") + path : path;
}

// Lines that say nothing about the file system: banners, passes, the answers of -n, summaries.
bool Noise(const QString& line) {
    static const char* const kStarts[] = {"e2fsck ",
                                          "Pass ",
                                          "Fix? no",
                                          "Clear? no",
                                          "IGNORED",
                                          "fsck.fat ",
                                          "ntfsfix ",
                                          "ntfsresize v",
                                          "Leaving filesystem",
                                          "Using first FAT",
                                          "Accounting clusters",
                                          "Mounting volume",
                                          "Checking ",
                                          "NTFS volume version",
                                          "Processing of ",
                                          "Device name",
                                          "Current volume size",
                                          "Current device size",
                                          "Cluster size",
                                          "Collecting",
                                          "Space in use",
                                          "You might resize",
                                          "Please make a test",
                                          "Estimating",
                                          "Checking filesystem consistency",
                                          "exfatprogs version"};
    const QString text = line.trimmed();
    if (text.isEmpty()) return true;
    for (const char* start : kStarts)
        if (text.startsWith(QLatin1String(start))) return true;
    return text.contains(QLatin1String("WARNING: Filesystem still has errors")) ||
           text.contains(QLatin1String(" files (")) || text.contains(QLatin1String(" clusters")) ||
           text.contains(QLatin1String("was processed successfully"));
}

QString Shorten(QString text) {
    text = text.simplified();
    for (const char* tail : {" Fix? no", " Clear? no", " IGNORED."})
        if (text.endsWith(QLatin1String(tail))) text.chop(int(qstrlen(tail)));
    if (text.endsWith(QLatin1Char('?'))) text.chop(1);
    if (text.size() > kFindingChars) text = text.left(kFindingChars - 3) + QStringLiteral("...");
    return text;
}

// What one checker's run says. Its lines come through OnLine (all of them, however long the
// output: ntfsresize names every cluster it misses and sums them up in its last lines).
class CheckerRun {
public:
    explicit CheckerRun(const QString& program) : m_tool(program) {
        m_tool.TimeLimit(kCheckerTimeMs).OnLine([this](const QString& line) { Take(line); });
    }
    CToolRunner& Tool() { return m_tool; }

    // Runs it; false (and the finding) when it is not sound.
    bool Run(SoundnessReport* report) {
        const QString name = m_tool.Program();
        const bool ended = m_tool.Run();
        report->output += m_tool.Output();
        if (ended) return true;
        report->state = SoundnessReport::Unsound;
        if (!m_tool.Started())
            report->finding = QStringLiteral("its checker %1 could not be started").arg(name);
        else if (!m_summary.isEmpty())
            report->finding = Shorten(m_summary);
        else if (!m_first.isEmpty())
            report->finding = Shorten(m_first);
        else
            report->finding = QStringLiteral("%1 answered %2").arg(name).arg(m_tool.ExitCode());
        return false;
    }

private:
    void Take(const QString& raw) {
        const QString line = raw.trimmed();
        if (line.contains(QLatin1String("Totally")) || line.startsWith(QLatin1String("ERROR")) ||
            line.contains(QLatin1String("Corrupt group descriptor"))) {
            if (m_summary.isEmpty()) m_summary = line;
        } else if (m_first.isEmpty() && !Noise(line)) {
            // fsck.fat names a file on one line and what is wrong with it on the next, indented.
            if (raw.startsWith(' ') && m_previous.startsWith('/'))
                m_first = m_previous + QStringLiteral(": ") + line;
            else if (!line.startsWith('/'))
                m_first = line;
        }
        m_previous = line;
    }

    CToolRunner m_tool;
    QString m_summary, m_first, m_previous;
};

// A checker run on the image through the guard's window onto [offset, offset + length).
void Window(CToolRunner& tool, const std::string& image, uint64_t offset, uint64_t length) {
    tool.Env(QStringLiteral("LD_PRELOAD"), GuardLibrary())
        .Env(QStringLiteral(DW_GUARD_ENV_TARGET), QString::fromLocal8Bit(image.c_str()))
        .Env(QStringLiteral(DW_GUARD_ENV_RANGE), QStringLiteral("%1:%2").arg(offset).arg(length))
        .Env(QStringLiteral(DW_GUARD_ENV_JOURNAL), QString())
        .Env(QStringLiteral(DW_GUARD_ENV_WINDOW), QStringLiteral("1"));
}

SoundnessReport Unsound(const QString& finding) {
    SoundnessReport report;
    report.state = SoundnessReport::Unsound;
    report.finding = finding;
    return report;
}

}  // namespace

CheckerFamily FamilyOfFileSystem(int fileSystem) {
    switch (fileSystem) {
    case devmodel::kFsExt2:
    case devmodel::kFsExt3:
    case devmodel::kFsExt4:
        return Family::Ext;
    case devmodel::kFsFat12:
    case devmodel::kFsFat16:
    case devmodel::kFsFat32:
        return Family::Fat;
    case devmodel::kFsNtfs:
        return Family::Ntfs;
    default:
        return Family::None;
    }
}

bool ChecksFileSystem(int fileSystem) { return FamilyOfFileSystem(fileSystem) != Family::None; }

void SetSoundnessSeamForTests(SoundnessSeam seam) {
    std::lock_guard<std::mutex> hold(g_seamLock);
    g_seam = std::move(seam);
}

SoundnessReport CheckSoundness(const std::string& image, uint64_t offset, uint64_t length, int fileSystem) {
    return CheckFamily(image, offset, length, FamilyOfFileSystem(fileSystem));
}

SoundnessReport CheckFamily(const std::string& image, uint64_t offset, uint64_t length, CheckerFamily family) {
    if (family == Family::None) return SoundnessReport();
    {
        std::lock_guard<std::mutex> hold(g_seamLock);
        if (g_seam) {
            const QString planted = g_seam(image, offset);
            if (!planted.isEmpty()) return Unsound(planted);
        }
    }
    if (length == 0) return Unsound(QStringLiteral("the partition is empty"));
    const QString guard = GuardLibrary();
    if (family != Family::Ext && ::access(guard.toLocal8Bit().constData(), R_OK) != 0)
        return Unsound(QStringLiteral("the window the checkers read it through (%1) is missing").arg(guard));

    SoundnessReport report;
    report.state = SoundnessReport::Sound;
    auto missing = [](const char* name) {
        return Unsound(QStringLiteral("its checker %1 is not installed").arg(QLatin1String(name)));
    };
    switch (family) {
    case Family::Ext: {
        if (CToolRunner::Locate(QStringLiteral("e2fsck")).isEmpty()) return missing("e2fsck");
        CheckerRun run(QStringLiteral("e2fsck"));
        // -f: also a file system marked clean; -n: opened read-only, every question answered no.
        run.Tool()
            .Arg(QStringLiteral("-f"))
            .Arg(QStringLiteral("-n"))
            .Arg(ToolPath(image) + QStringLiteral("?offset=%1").arg(offset));
        run.Run(&report);
        break;
    }
    case Family::Fat:
    case Family::ExFat: {
        const char* name = family == Family::Fat ? "fsck.fat" : "fsck.exfat";
        if (CToolRunner::Locate(QLatin1String(name)).isEmpty()) return missing(name);
        CheckerRun run{QString::fromLatin1(name)};
        Window(run.Tool(), image, offset, length);
        run.Tool().Arg(QStringLiteral("-n")).Arg(ToolPath(image));
        run.Run(&report);
        break;
    }
    case Family::Ntfs: {
        if (CToolRunner::Locate(QStringLiteral("ntfsfix")).isEmpty()) return missing("ntfsfix");
        if (CToolRunner::Locate(QStringLiteral("ntfsresize")).isEmpty()) return missing("ntfsresize");
        CheckerRun first(QStringLiteral("ntfsfix"));
        Window(first.Tool(), image, offset, length);
        first.Tool().Arg(QStringLiteral("-n")).Arg(ToolPath(image));
        if (!first.Run(&report)) break;
        // The cluster accounting: every cluster the MFT's records use must be marked in $Bitmap.
        CheckerRun second(QStringLiteral("ntfsresize"));
        Window(second.Tool(), image, offset, length);
        second.Tool()
            .Arg(QStringLiteral("--info"))
            .Arg(QStringLiteral("--force"))
            .Arg(QStringLiteral("--no-progress-bar"))
            .Arg(ToolPath(image));
        second.Run(&report);
        break;
    }
    case Family::None:
        break;
    }
    if (report.IsUnsound())
        CLogWriter::Log("Check: the file system (family %d) at byte %llu of %s is not sound: %s", int(family),
                        static_cast<unsigned long long>(offset), image.c_str(), report.finding.toUtf8().constData());
    return report;
}

QStringList CheckerFindingLines(const QString& output) {
    // fsck.fat names the files a finding is about on lines of their own ("/DIR/A.TXT  and",
    // "/B.TXT"; a FAT name holds no colon, its summary line "<image>: 3 files, ..." does), then
    // says what it found on the line after them: one line of both, whatever it says.
    QStringList lines;
    QString files;
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.simplified();
        if (line.startsWith(QLatin1Char('/')) && !line.contains(QLatin1Char(':'))) {
            files = files.isEmpty() ? line : files + QLatin1Char(' ') + line;
            continue;
        }
        if (line.isEmpty()) continue;
        if (!files.isEmpty())
            lines << files + QStringLiteral(": ") + line;
        else if (!Noise(line))
            lines << line;
        files.clear();
    }
    if (!files.isEmpty()) lines << files;  // the files alone: they are what is damaged
    return lines;
}

}  // namespace inplace
