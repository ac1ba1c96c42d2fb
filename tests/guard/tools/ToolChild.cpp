// The program's side of the tool tests, as a process of its own that a test can kill while a
// tool it started is held at a write (StallShim.c):
//   guard_tool_child resize <disks folder> <tool preload> <offset> <length> <new length>
//       resizes the ext file system at the offset of disk 0 (resize2fs through the resize guard);
//   guard_tool_child format <disks folder> <tool preload> <offset> <length>
//       makes an ext4 there with mkfs.ext4 through the tool runner, holding disk 0's lock as an
//       apply does;
//   guard_tool_child check <disks folder> <tool preload> <offset> <length>
//       checks the ext file system there read-only as Check File System does (e2fsck through
//       the tool runner);
//   guard_tool_child recover <disks folder>
//       what a start does first (FinishInterruptedWork), its log lines on standard output as
//       they come.
// Prints the result; exit status 0 when it ran.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CMoveResizeEngine.h"
#include "DeviceItems.h"
#include "FileSystemResize.h"
#include "LogWriter.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"
#include "writer/check/SoundnessCheck.h"
#include "writer/tools/CToolRunner.h"

namespace mr = panelhost::moveresize;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    platform::SetDisksFolder(argv[2]);
    if (mode == "resize" && argc == 7) {
        mr::SetResizeToolPreloadForTests(argv[3]);
        mr::FileSystemPlace place;
        place.diskNumber = 0;
        place.fileSystem = devmodel::kFsExt4;
        place.offset = std::strtoull(argv[4], nullptr, 10);
        place.length = std::strtoull(argv[5], nullptr, 10);
        std::printf("%d\n", mr::ResizeFileSystem(place, std::strtoull(argv[6], nullptr, 10)));
        return 0;
    }
    if (mode == "format" && argc == 6) {
        platform::DiskRecord disk;
        if (!platform::FindDisk(0, &disk)) return 2;
        platform::DiskLock lock(0);
        const bool made = inplace::CToolRunner(QStringLiteral("mkfs.ext4"))
                              .Arg(QStringLiteral("-q"))
                              .Arg(QStringLiteral("-F"))
                              .Arg(QStringLiteral("-E"))
                              .Arg(QStringLiteral("nodiscard,offset=") + QString::fromLatin1(argv[4]))
                              .Arg(QString::fromStdString(disk.imagePath))
                              .Arg(QString::number(std::strtoull(argv[5], nullptr, 10) / 1024) + QStringLiteral("k"))
                              .Env(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(argv[3]))
                              .Run();
        std::printf("%d\n", made ? 0 : 1);
        return 0;
    }
    if (mode == "check" && argc == 6) {
        platform::DiskRecord disk;
        if (!platform::FindDisk(0, &disk)) return 2;
        // The checkers this process starts inherit its environment.
        ::setenv("LD_PRELOAD", argv[3], 1);
        const inplace::SoundnessReport report =
            inplace::CheckFamily(disk.imagePath, std::strtoull(argv[4], nullptr, 10),
                                 std::strtoull(argv[5], nullptr, 10), inplace::CheckerFamily::Ext);
        std::printf("%d\n", report.state == inplace::SoundnessReport::Sound ? 0 : 1);
        return 0;
    }
    if (mode == "recover" && argc == 3) {
        CLogWriter::SetCaptureHook([](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        });
        std::printf("unfinished %d\n", mr::FinishInterruptedWork());
        return 0;
    }
    return 2;
}
