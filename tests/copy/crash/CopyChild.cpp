// Runs one copy job for the kill test: the disks folder and a file holding the job as its
// record would (CCopyJournal) are the arguments; the write-kill shim preloaded ends the run at
// the chosen write. Checkpoints come every MiB so that a kill finds several to resume from.
#include <cstdio>

#include "CCopyJobRunner.h"
#include "CCopyJournal.h"
#include "CRangeCopier.h"
#include "platform/DiskTable.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    platform::SetDisksFolder(argv[1]);
    copyengine::CopyJob job;
    if (!copyengine::CCopyJournal::Load(argv[2], &job)) return 3;
    copyengine::CRangeCopier::SetCheckpointSpacing(1 << 20, 0);
    copyengine::CCopyJobRunner runner(job);
    const auto result = runner.Run(nullptr);
    if (result != copyengine::CCopyJobRunner::kOk) std::fprintf(stderr, "%s\n", runner.Why().c_str());
    return int(result);
}
