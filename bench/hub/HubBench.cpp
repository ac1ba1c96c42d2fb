// How long the hub's per-action lookups take: a key read through the merged configuration
// over the shipped resource files (absent key: every file is asked), a flag read through the
// hub, the catalogue index of a controller, and a size text.
#include <QCoreApplication>
#include <QDir>

#include <benchmark/benchmark.h>

#include "CBPIniParser.h"
#include "CUIPublic.h"
#include "Util.h"

namespace {

// Reads the shipped files in place: from the folder "res" of the sources, "../res" and
// "../multi" name them. Nothing is written.
struct Tree {
    Tree() { QDir::setCurrent(QStringLiteral(DW_SOURCE_DIR "/res")); }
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
