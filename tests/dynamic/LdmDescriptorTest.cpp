// The reader hands each dynamic disk's descriptor to libldm, which closes it itself: the reader must
// not close it again (by then the number may belong to another file of the program) and must not
// leave any descriptor open. close() is wrapped in this test program to see every failed close.
#include <gtest/gtest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>

#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>

#include "LdmDiskReader.h"
#include "MissingTool.h"
#include "dynamic/LdmFixtures.h"
#include "platform/DiskTable.h"

namespace {
std::atomic<int> g_closesOfNothing{0};
}

extern "C" int close(int fd) {
    using Close = int (*)(int);
    static const Close real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
    const int result = real(fd);
    if (result < 0 && errno == EBADF) ++g_closesOfNothing;
    return result;
}

namespace {

int OpenDescriptors() {
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return -1;
    while (readdir(folder)) ++count;
    closedir(folder);
    return count;
}

TEST(LdmDescriptors, EachImageIsClosedOnceAndNothingStaysOpen) {
    if (QStandardPaths::findExecutable(QStringLiteral("tar")).isEmpty()) DW_MISSING_TOOL() << "tar is missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString failure = ldmfixtures::Extract(dir.path());
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    // The whole group, and a table whose first disk holds no LDM partition (closed by the reader itself).
    QFile plain(dir.path() + QStringLiteral("/plain.img"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly) && plain.resize(8 << 20));
    plain.close();
    std::vector<platform::DiskRecord> disks;
    QStringList images = ldmfixtures::Images();
    images.prepend(QStringLiteral("plain.img"));
    for (int i = 0; i < images.size(); ++i) {
        platform::DiskRecord r;
        r.number = i;
        r.imagePath = (dir.path() + '/' + images[i]).toStdString();
        disks.push_back(r);
    }

    const int before = OpenDescriptors();
    g_closesOfNothing = 0;
    const ldm::LdmScan scan = ldm::ReadDynamicDisks(disks);
    EXPECT_EQ(g_closesOfNothing.load(), 0) << "a descriptor was closed twice";
    EXPECT_EQ(OpenDescriptors(), before) << "a descriptor was left open";
    EXPECT_EQ(scan.dynamicDisks.size(), size_t(9));
    EXPECT_EQ(scan.volumes.size(), size_t(5));
}

}  // namespace
