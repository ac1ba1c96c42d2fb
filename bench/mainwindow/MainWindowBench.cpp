// Time from process start to the first paint of the main window over the demo disks, against a
// bare QMainWindow program started the same way (same display: offscreen), and the resident
// memory of both after that paint. Each iteration starts both programs once; the iteration's
// time is the main window's.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

QString Dist() { return QString::fromLocal8Bit(qgetenv("DW_DIST")); }

// A program tree of its own for the main window: copies of res/ and multi/, the demo disks,
// an empty registry and log folder.
class Tree {
public:
    Tree() {
        for (const char* sub : {"bin", "registry", "log"}) QDir(m_dir.path()).mkpath(QString::fromLatin1(sub));
        for (const char* sub : {"res", "multi"}) Copy(Dist() + '/' + sub, m_dir.path() + '/' + sub);
        QProcess maker;
        maker.start(Dist() + QStringLiteral("/bin/make-demo-disks"), {m_dir.path() + QStringLiteral("/disks")});
        if (!maker.waitForFinished(120000) || maker.exitCode() != 0) std::fprintf(stderr, "make-demo-disks failed\n");
    }
    QString Path() const { return m_dir.path(); }

private:
    static void Copy(const QString& from, const QString& to) {
        QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString target = to + file.mid(from.size());
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile::copy(file, target);
        }
    }
    QTemporaryDir m_dir;
};

struct Paint {
    double seconds = 0;
    double residentKb = 0;
};

// Starts the probe and waits for its report of the first paint.
Paint RunProbe(const QStringList& arguments) {
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    probe.start(QStringLiteral(DW_PROBE), arguments);
    Paint paint;
    QByteArray output;
    while (!output.contains('\n') && probe.waitForReadyRead(120000)) output += probe.readAllStandardOutput();
    paint.seconds = clock.nsecsElapsed() / 1e9;
    if (output.startsWith("painted ")) paint.residentKb = output.mid(8).trimmed().toDouble();
    probe.waitForFinished(60000);
    return paint;
}

void FirstPaintAgainstBareWindow(benchmark::State& state) {
    static Tree tree;
    const QStringList main{QStringLiteral("main"), tree.Path(), Dist()};
    const QStringList bare{QStringLiteral("bare")};
    RunProbe(main);  // warm the file cache for both
    RunProbe(bare);
    // The machine's load varies from one start to the next: the ratio is the median of the
    // iterations' ratios, the times are means.
    double mainTotal = 0, bareTotal = 0, mainKb = 0, bareKb = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        const Paint window = RunProbe(main);
        const Paint plain = RunProbe(bare);
        state.SetIterationTime(window.seconds);
        mainTotal += window.seconds;
        bareTotal += plain.seconds;
        mainKb = window.residentKb;
        bareKb = plain.residentKb;
        if (plain.seconds > 0) ratios.push_back(window.seconds / plain.seconds);
    }
    std::sort(ratios.begin(), ratios.end());
    const double n = double(state.iterations());
    state.counters["main_ms"] = 1000 * mainTotal / n;
    state.counters["bare_ms"] = 1000 * bareTotal / n;
    state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.counters["main_rss_kb"] = mainKb;
    state.counters["bare_rss_kb"] = bareKb;
}
BENCHMARK(FirstPaintAgainstBareWindow)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
