// Settings and tables that are no regular files or too large: a FIFO in place of disks.ini
// or res/UIConfig.ini, a sidecar or host profile linked to /dev/zero, a folder, a disk table
// past the size cap. Every reader opens them without blocking and refuses them, the start
// goes on, and the user is told which file was refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "CBPIniParser.h"
#include "CMsgBox.h"
#include "GuiTestKit.h"
#include "HubTestTree.h"
#include "ProgramTree.h"
#include "RefusedFiles.h"
#include "RegularFile.h"
#include "platform/DiskTable.h"
#include "platform/WinHost.h"

namespace {

// Stands by a FIFO: a reader that waits on it for a writer would be let go after a while by
// this writer, with `text` to read. A reader that refused the FIFO never sees the text, so
// the text shows whether a reader blocked, without timing anything.
class FifoWriter {
public:
    FifoWriter(const QString& fifo, const QByteArray& text) : m_path(QFile::encodeName(fifo).toStdString()) {
        EXPECT_EQ(mkfifo(m_path.c_str(), 0600), 0);
        m_thread = std::thread([this, text] {
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_done.wait_for(lock, std::chrono::seconds(10), [this] { return m_finished; })) return;
            const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) return;
            [[maybe_unused]] ssize_t n = ::write(fd, text.constData(), size_t(text.size()));
            ::close(fd);
        });
    }
    ~FifoWriter() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::string m_path;
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

bool WasRefused(const std::vector<dw::RefusedFile>& refused, const QString& path, dw::RefusalReason reason) {
    for (const dw::RefusedFile& file : refused)
        if (QString::fromStdString(file.path).endsWith(path) && file.reason == reason) return true;
    return false;
}

class SettingsFiles : public HubTestTree {
protected:
    void SetUp() override {
        HubTestTree::SetUp();
        guitest::EnsureApp();
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("disks"));
        platform::SetDisksFolder(Path("disks").toStdString());
        dw::TakeRefusedFiles();
    }
    void TearDown() override {
        platform::SetDisksFolder(std::string());
        dw::TakeRefusedFiles();
        HubTestTree::TearDown();
    }
    void SmallImage(const QString& name) {
        QFile image(Path("disks/" + name));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        image.resize(1 << 20);
    }
};

TEST_F(SettingsFiles, ADiskTableOrSidecarThatIsNoRegularFileOrTooLargeIsRefused) {
    const QByteArray table = "[Disk0]\nImage=disk0.img\n";
    QByteArray huge;
    while (huge.size() <= int(dw::kMaxSettingsFileBytes))
        huge += "[Disk" + QByteArray::number(huge.size()) + "]\nx=1\n";
    huge = table + huge;
    struct Case {
        const char* what;
        std::function<void()> plant;  // null: disks.ini is a FIFO
        const char* refused;          // the file named to the user
        dw::RefusalReason reason;
        int disks;  // what the disk table lists afterwards
    };
    const Case cases[] = {
        {"disks.ini a FIFO", nullptr, "disks/disks.ini", dw::RefusalReason::NotRegularFile, 0},
        {"disks.ini past the size cap", [&] { Write("disks/disks.ini", huge); }, "disks/disks.ini",
         dw::RefusalReason::TooLarge, 0},
        {"a sidecar linked to /dev/zero",
         [&] {
             Write("disks/disks.ini", table);
             ASSERT_EQ(symlink("/dev/zero", QFile::encodeName(Path("disks/disk0.img.ini")).constData()), 0);
         },
         "disks/disk0.img.ini", dw::RefusalReason::NotRegularFile, 1},
        {"a sidecar that is a folder",
         [&] {
             Write("disks/disks.ini", table);
             ASSERT_TRUE(QDir(Path("disks")).mkdir("disk0.img.ini"));
         },
         "disks/disk0.img.ini", dw::RefusalReason::NotRegularFile, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(Path("disks")).removeRecursively();
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("disks"));
        ASSERT_NO_FATAL_FAILURE(SmallImage("disk0.img"));
        std::unique_ptr<FifoWriter> writer;
        if (c.plant)
            ASSERT_NO_FATAL_FAILURE(c.plant());
        else
            writer = std::make_unique<FifoWriter>(Path("disks/disks.ini"), table);
        platform::ReloadDiskTable();

        EXPECT_EQ(int(platform::ListDisks().size()), c.disks);
        platform::ListVolumes();
        writer.reset();
        EXPECT_TRUE(WasRefused(dw::TakeRefusedFiles(), c.refused, c.reason));
    }
}

TEST_F(SettingsFiles, ASettingsFileThatIsNoRegularFileIsRefusedAndNamedToTheUser) {
    Write("res/langind.ini", "[English]\nres=English\n");
    FifoWriter config(Path("res/UIConfig.ini"), "[Public]\nIsKSV=1\nshowNewDiskHint=true\n");
    ASSERT_EQ(symlink("/dev/zero", QFile::encodeName(Path("res/platform.ini")).constData()), 0);

    MakeHub();
    EXPECT_FALSE(CUIPublic::IsShowNewDiskHint()) << "the FIFO was read";
    QString value;
    EXPECT_FALSE(Util::readIni("Public", "IsKSV", value, "../res/UIConfig.ini"));
    platform::HostProfile profile;
    EXPECT_FALSE(platform::ReadHostProfile(Path("res/platform.ini").toStdString(), &profile));

    QString shown;
    WidgetKit::SetModalAnswerer([&](QWidget*, const QString& text) {
        shown += text;
        return int(CMsgBox::Ok);
    });
    EXPECT_TRUE(CUIPublic::ShowRefusedFiles(nullptr));
    EXPECT_TRUE(shown.contains(Path("res/UIConfig.ini") + ": not a regular file")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(Path("res/platform.ini") + ": not a regular file")) << shown.toStdString();
    EXPECT_FALSE(CUIPublic::ShowRefusedFiles(nullptr)) << "each refusal is told once";
}

// The whole program on a tree whose disk table and settings are FIFOs, or whose disk's
// sidecar is a link to /dev/zero: it starts, names the files in its log and ends.
TEST(SettingsFilesProgram, TheProgramStartsOverFifosAndEndlessFilesAndEnds) {
    guitest::EnsureApp();
    faulttest::ProgramTree tree;
    ASSERT_TRUE(tree.Make());
    const QByteArray table = tree.Read("disks/disks.ini");
    const QByteArray config = tree.Read("res/UIConfig.ini");
    const QStringList sidecars = QDir(tree.Path("disks")).entryList({"*.img.ini"});
    ASSERT_FALSE(sidecars.isEmpty());
    const QString sidecar = "disks/" + sidecars.first();

    {
        SCOPED_TRACE("disks.ini and UIConfig.ini FIFOs");
        QFile::remove(tree.Path("disks/disks.ini"));
        QFile::remove(tree.Path("res/UIConfig.ini"));
        FifoWriter disks(tree.Path("disks/disks.ini"), table);
        FifoWriter settings(tree.Path("res/UIConfig.ini"), config);
        EXPECT_TRUE(tree.RunAndQuit(300));
        const QString log = tree.Log();
        for (const char* file : {"disks/disks.ini", "res/UIConfig.ini"})
            EXPECT_TRUE(log.contains("Refused to read " + tree.Path(file) + ": not a regular file"))
                << log.toStdString();
        EXPECT_TRUE(log.contains("Main leave.(ret=0)")) << log.toStdString();
    }
    {
        SCOPED_TRACE("a sidecar linked to /dev/zero");
        QFile::remove(tree.Path("disks/disks.ini"));
        QFile::remove(tree.Path("res/UIConfig.ini"));
        tree.Write("disks/disks.ini", table);
        tree.Write("res/UIConfig.ini", config);
        QFile::remove(tree.Path(sidecar));
        ASSERT_EQ(symlink("/dev/zero", QFile::encodeName(tree.Path(sidecar)).constData()), 0);
        QFile::remove(tree.Path("log/diskwright.log"));
        EXPECT_TRUE(tree.RunAndQuit(300));
        const QString log = tree.Log();
        EXPECT_TRUE(log.contains("Refused to read " + tree.Path(sidecar) + ": not a regular file"))
            << log.toStdString();
        EXPECT_TRUE(log.contains("Main leave.(ret=0)")) << log.toStdString();
    }
}

}  // namespace
