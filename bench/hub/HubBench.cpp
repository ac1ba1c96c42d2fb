// How long the hub's per-action lookups take: a key read through the merged configuration
// over the shipped resource files (absent key: every file is asked), a flag read through the
// hub, the catalogue index of a controller, and a size text.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "CBPIniParser.h"
#include "CUIPublic.h"
#include "Util.h"

namespace {

// Copies of the shipped files in a program tree of the benchmark's own: "../res" and
// "../multi" of its bin/ name them, and nothing in the sources is ever written.
struct Tree {
    Tree() {
        for (const char* folder : {"res", "multi"}) {
            const QString from = QStringLiteral(DW_SOURCE_DIR "/") + folder;
            QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                const QString target = dir.path() + '/' + folder + file.mid(from.size());
                QDir().mkpath(QFileInfo(target).absolutePath());
                QFile::copy(file, target);
            }
        }
        QDir().mkpath(dir.path() + QStringLiteral("/bin"));
        Util::setProgramFolder(dir.path() + QStringLiteral("/bin"));
    }
    QTemporaryDir dir;
};

const QStringList kFiles{"../res/UIConfig.ini", "../res/ToolsApp.ini", "../multi/urls.ini",
                         "../multi/English/UIConfigAdd.ini"};

void ParserPresentKey(benchmark::State& state) {
    static Tree tree;
    CBPIniParser parser(kFiles);
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.GetString(QStringLiteral("ShortReleaseVer"), QStringLiteral("Info")));
}
BENCHMARK(ParserPresentKey);

void ParserAbsentKey(benchmark::State& state) {
    static Tree tree;
    CBPIniParser parser(kFiles);
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.GetInt(QStringLiteral("NoSuchKey"), QStringLiteral("NoSuchGroup")));
}
BENCHMARK(ParserAbsentKey);

void HubFlagAndCatalogue(benchmark::State& state) {
    static Tree tree;
    CUIPublic hub;
    CUIPublic::SetInstanceForTests(&hub);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CUIPublic::IsShowNewDiskHint());
        benchmark::DoNotOptimize(CUIPublic::GetControllerIndex(QStringLiteral("010_CMoveResizeController")));
    }
    CUIPublic::SetInstanceForTests(nullptr);
}
BENCHMARK(HubFlagAndCatalogue);

void SizeText(benchmark::State& state) {
    int64_t bytes = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatSize(bytes, 2, false));
        bytes = bytes * 3 + 7;
        if (bytes > (int64_t(1) << 50)) bytes = 1;
    }
}
BENCHMARK(SizeText);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
