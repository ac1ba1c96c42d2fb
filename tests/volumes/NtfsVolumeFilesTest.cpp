// The NTFS backend of IVolumeFiles (libntfs-3g through inplace::CNtfsVolume) on images made by
// mkntfs and seeded by ntfscp: what it writes is read back by ntfs-3g's own tools (ntfsls,
// ntfscat) byte for byte and ntfsfix -n finds the volume sound; names are found without case
// and answered as stored; refusals say so; reparse points are never followed; Usage is the
// cluster bitmap's count; a volume inside a larger file is changed only in its range.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CImageFileRange.h"
#include "IVolumeFiles.h"
#include "support/MissingTool.h"
#include "writer/device/CNtfsVolume.h"
// After the C++ headers (it undefines min and max).
#include "writer/device/NtfsHeaders.h"
extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/cache.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/object_id.h>
#include <ntfs-3g/reparse.h>
}
#undef min
#undef max

namespace {

using volfs::FsEntry;
using volfs::FsPath;
using volfs::FsStatus;
using volfs::IVolumeFiles;

// Typed as 64-bit, so sizes computed as `mib * kMiB` are 64-bit products.
constexpr uint64_t kMiB = 1 << 20;

// Tries each directory in turn and returns the first path the process may execute, or an empty
// string when none matches. SetUp uses it to test that a tool is there, Tool to find what to run.
std::string Locate(const std::string& program) {
    // getenv answers null when PATH is unset, which a std::string must not be built from.
    std::string dirs = getenv("PATH") ? getenv("PATH") : "";
    // The system directories come last, so a tool in the caller's PATH wins. mkntfs and ntfsfix
    // often live in an sbin directory that an ordinary user's PATH lacks. With PATH unset the list
    // starts with ':', and the empty entry this makes is skipped below.
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream list(dirs);
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
    return std::string();
}

// Runs a tool with an argument list (no shell); its exit code (-1: it did not run), what it
// wrote to its output in *out and to its error output in *err. posix_spawn, not fork: a copy of
// this (sanitized, large) process would be slow to make.
int Tool(const std::vector<std::string>& argv, std::string* out = nullptr, std::string* err = nullptr) {
    // Only the path to execute is resolved; the child still sees the bare name as its argv[0].
    const std::string program = Locate(argv[0]);
    if (program.empty()) return -1;
    // The error output goes to a file and not to a second pipe. With two pipes read one after the
    // other, a tool that filled the error pipe while its output was being read would block, and
    // this process with it.
    char errName[] = "/tmp/dw-ntfs-tool-XXXXXX";
    const int errFd = mkstemp(errName);
    if (errFd < 0) return -1;
    // The name goes at once and the file lives on through errFd, so no return path below has to
    // remove it.
    unlink(errName);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        close(errFd);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they are added: both descriptors must be
    // copied onto 1 and 2 before the pipe's own ends are closed.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    // A tool that asks for confirmation reads end of file here and cannot wait for an answer.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The pointers borrow the strings of argv, which outlive the spawn. posix_spawn wants both
    // this list and the environment ended by a null pointer.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The fixed locale serves two purposes: the tools take names in their arguments and print them
    // as UTF-8, and their messages stay untranslated, which matters because tests search for texts
    // such as "processed successfully" and "READONLY".
    std::vector<std::string> environment{"LC_ALL=C.UTF-8", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    std::vector<char*> env;
    for (std::string& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to be closed before reading. While it is open, read
    // would never report end of file, and the loop below would hang after the child exits.
    close(pipeFds[1]);
    std::string output;
    char buffer[65536];
    // Reads until end of file, which comes when the last write end closes. If the spawn failed,
    // `spawned == 0` is false and read is not called.
    for (ssize_t n; spawned == 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            // A signal may interrupt read before it has got anything; that is no end of the
            // output, so it is tried again.
            if (errno == EINTR) continue;
            break;
        }
        output.append(buffer, size_t(n));
    }
    close(pipeFds[0]);
    int status = 0;
    // Waits only after the pipe is drained. In the other order a child with more output than the
    // pipe holds would never exit.
    if (spawned == 0)
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    std::string errors;
    // The child's descriptor 2 is a duplicate of errFd and shares its file offset, so the offset
    // stands after the last byte the child wrote. Without the rewind nothing would be read.
    lseek(errFd, 0, SEEK_SET);
    for (ssize_t n; (n = read(errFd, buffer, sizeof buffer)) > 0;) errors.append(buffer, size_t(n));
    close(errFd);
    // Replaces the caller's string and does not append, so one variable can serve several calls.
    if (out) *out = output;
    if (err) *err = errors;
    if (spawned != 0) return -1;
    // A tool killed by a signal gives -1, just like one that did not start. Callers that compare
    // with 0 see both as failures.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Splits a path written as text. A failed split is reported but does not end the test. Tests of
// refused names such as "a:b" or "CON" pass an FsPath made from a list instead, so the name
// reaches the backend without going through SplitPath.
FsPath P(const std::string& text) {
    FsPath path;
    EXPECT_EQ(volfs::SplitPath(text, &path), FsStatus::Ok) << text;
    return path;
}

// Repeatable pseudo-random bytes from a 32-bit xorshift generator: the same seed gives the same
// bytes, so a test can compare without storing a copy elsewhere. Different seeds keep the files of
// one test distinct, so data that ended up in the wrong file shows.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    // Xorshift stays at zero for good once its state is zero; the added 1 makes seed 0 usable.
    // Seed 1, for example, starts from 2654435762. None of the seeds 1 to 13 used here gives a
    // zero state.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return bytes;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Replaces the whole file. The stream closes when the function returns, so the bytes have left its
// buffer before a tool opens the path.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads up to `length` bytes from `offset`, by default to the end of the file. An offset at or
// past the end gives an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path, uint64_t offset = 0, uint64_t length = UINT64_MAX) {
    const uint64_t size = std::filesystem::file_size(path);
    if (offset >= size) return {};
    // Compares with what is left and does not add offset and length, since the default length
    // UINT64_MAX would overflow the sum.
    std::vector<uint8_t> bytes(size_t(std::min(length, size - offset)));
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // Cut to what was really read, so a short read fails a comparison by its size and does not
    // pass zero bytes off as file content.
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

// A name of `count` characters (UTF-8 `unit` repeated), for the long-name cases.
std::string Repeat(const std::string& unit, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += unit;
    return out;
}

// Each test works on images in a temporary folder of its own. The usual course is MakeVolume,
// perhaps Seed or WithLibrary, then Open, calls through Files(), Close, and last Ls, Cat and
// ExpectSound on the image. The tools read the image file directly, so they see the backend's
// changes only after Close has flushed and unmounted them.
class NtfsVolumeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"mkntfs", "ntfscp", "ntfsls", "ntfscat", "ntfsfix", "ntfsinfo"})
            if (Locate(tool).empty()) {
                DW_MISSING_TOOL() << tool << " is missing";
            }
        char folder[] = "/tmp/dw-ntfsfiles-XXXXXX";
        // mkdtemp replaces the X characters in `folder` itself. m_dir is set only once the folder
        // exists, so TearDown can tell from an empty m_dir that there is nothing to delete.
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
    }

    void TearDown() override {
        // The backend works on the device and writes through it when it unmounts, so it has to go
        // first. Both are closed before the folder with the image is deleted.
        m_files.reset();
        m_device.reset();
        if (!m_dir.empty()) {
            std::error_code ignored;
            // The overload with an error code does not throw, so a failed clean-up does not turn
            // into a test failure.
            std::filesystem::remove_all(m_dir, ignored);
        }
    }

    // A fresh NTFS file system filling an image of `mib` MiB (partition offset 0).
    std::string MakeVolume(const std::string& name, uint64_t mib, const std::string& label = "NtfsFiles") {
        const std::string image = m_dir + "/" + name;
        // resize_file needs an existing file, so an empty one is made first and then extended to
        // the wanted size, where it reads as zeros.
        std::ofstream(image).close();
        std::filesystem::resize_file(image, mib * kMiB);
        std::string err;
        // -F lets mkntfs work on a plain file, and -Q skips zeroing and the search for bad
        // sectors. Sector size, partition start, heads and sectors per track are given because
        // mkntfs cannot ask a plain file for a disk's geometry.
        EXPECT_EQ(Tool({"mkntfs", "-F", "-Q", "-q", "-s", "512", "-p", "0", "-H", "0", "-S", "0", "-z", "1", "-L",
                        label, image},
                       nullptr, &err),
                  0)
            << err;
        return image;
    }

    // A file of the host copied into the volume by ntfs-3g's own ntfscp (its folder must exist).
    void Seed(const std::string& image, const std::string& path, const std::vector<uint8_t>& bytes) {
        // The same host file is overwritten by each call, which is fine because ntfscp has
        // finished with it when Tool returns. ntfscp mounts the image itself, so call this while
        // no backend has the image open.
        const std::string source = m_dir + "/seed.bin";
        WriteFile(source, bytes);
        std::string err;
        EXPECT_EQ(Tool({"ntfscp", "-f", image, source, path}, nullptr, &err), 0) << path << ": " << err;
    }

    // Opens `length` bytes of the image from `offset`; a length of 0 means up to the end of the
    // file. A failed assertion leaves only this function, not the test that called it, and Files()
    // may be used only after it succeeded.
    void Open(const std::string& image, bool writable, uint64_t offset = 0, uint64_t length = 0) {
        // Drops whatever was open before without an explicit flush, backend first, so that
        // m_device can be replaced below with nothing still using it.
        Close(false);
        if (!length) length = std::filesystem::file_size(image) - offset;
        m_device = std::make_unique<volfs::CImageFileRange>();
        ASSERT_TRUE(m_device->Open(image, offset, length, writable));
        std::string why;
        // The backend gets the device by reference, so *m_device has to stay alive as long as
        // m_files does.
        m_files = volfs::OpenVolumeFiles(*m_device, writable, &why);
        ASSERT_TRUE(m_files) << why;
        ASSERT_EQ(m_files->FileSystem(), "NTFS");
    }

    // Flushes (when asked) and drops the volume, then the device.
    void Close(bool flush = true) {
        // Why() belongs to the backend object, so the flush and its message have to come before
        // the reset.
        if (m_files && flush) {
            EXPECT_TRUE(m_files->Flush()) << m_files->Why();
        }
        m_files.reset();
        m_device.reset();
    }

    // Needs an Open before it, and stops being valid at Close: the reference is to the object
    // m_files owns.
    IVolumeFiles& Files() { return *m_files; }

    // ntfscat's bytes of a file.
    std::vector<uint8_t> Cat(const std::string& image, const std::string& path) {
        // A std::string carries the output because Tool appends by byte count; zero bytes within a
        // file's data are kept.
        std::string out, err;
        EXPECT_EQ(Tool({"ntfscat", "-f", image, path}, &out, &err), 0) << path << ": " << err;
        return Bytes(out);
    }

    // ntfsls's names in a folder.
    std::set<std::string> Ls(const std::string& image, const std::string& folder) {
        std::string out, err;
        // ntfsls prints one name on a line, and lines are taken whole, so names with spaces stay
        // in one piece. The image must be closed by the backend first.
        EXPECT_EQ(Tool({"ntfsls", "-f", "-p", folder, image}, &out, &err), 0) << folder << ": " << err;
        std::set<std::string> names;
        std::stringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line != "." && line != "..") names.insert(line);
        return names;
    }

    // The -n option makes ntfsfix look without writing, so the check cannot repair what it is
    // meant to find. Both the exit code and the closing message are tested. Run it after Close,
    // when the changes are in the image.
    void ExpectSound(const std::string& image) {
        std::string out, err;
        EXPECT_EQ(Tool({"ntfsfix", "-n", image}, &out, &err), 0) << out << err;
        EXPECT_NE(out.find("processed successfully"), std::string::npos) << out << err;
    }

    // The names the backend lists in a folder, for comparison without regard to order. A set folds
    // equal names into one, so a test that cares about duplicates has to count the entries of List
    // itself.
    std::set<std::string> Names(const FsPath& folder) {
        std::vector<FsEntry> entries;
        EXPECT_EQ(Files().List(folder, &entries), FsStatus::Ok) << Files().Why();
        std::set<std::string> names;
        for (const FsEntry& entry : entries) names.insert(entry.name);
        return names;
    }

    // Changes the volume with libntfs-3g itself (for what ntfs-3g's tools cannot make): fn gets
    // the mounted volume; unmounted afterwards.
    template <typename Fn>
    void WithLibrary(const std::string& image, Fn fn) {
        // The device is declared before the volume and so outlives it. No backend may have the
        // image open meanwhile, since each mount keeps its own view of the metadata.
        volfs::CImageFileRange device;
        ASSERT_TRUE(device.Open(image, 0, std::filesystem::file_size(image), true));
        inplace::CNtfsVolume volume;
        ASSERT_TRUE(volume.Mount(&device, true));
        // As ntfs_mount has them: libntfs-3g finds $Extend's files only with its lookup cache.
        ntfs_create_lru_caches(volume.Volume());
        // The caches have to exist before fn looks anything up.
        fn(volume.Volume());
        // An ASSERT that fails inside fn returns from fn only, so the unmount still takes place
        // and its result is still checked.
        ASSERT_TRUE(volume.Unmount());
    }

    std::string m_dir;
    // Declared before m_files on purpose: members are destroyed in reverse order, so the backend
    // goes before the device it uses.
    std::unique_ptr<volfs::CImageFileRange> m_device;
    std::unique_ptr<IVolumeFiles> m_files;
};

TEST_F(NtfsVolumeFiles, WritesATreeThatNtfsToolsReadBack) {
    const std::string image = MakeVolume("tree.img", 64, "Daten Ü");
    Open(image, true);
    EXPECT_EQ(Files().Label(), "Daten Ü");
    EXPECT_TRUE(Names({}).empty()) << "the metadata files ($MFT ...) are not listed";

    // Mixes characters of one, two, three and four bytes in UTF-8. The last one needs a surrogate
    // pair in UTF-16, the form in which NTFS stores names.
    const std::string unicode = "Ünïcødé – 日本語 файл 😀";
    const std::string longName = Repeat("é", 251) + ".txt";  // 255 characters, the most NTFS holds
    ASSERT_EQ(Files().MakeFolder(P("Documents")), FsStatus::Ok) << Files().Why();
    // The parents are spelled in another case than they were created with, here and below. If
    // lookups minded case, these calls would answer PathNotFound.
    ASSERT_EQ(Files().MakeFolder(P("documents/Mixed Case Folder")), FsStatus::Ok) << Files().Why();
    ASSERT_EQ(Files().MakeFolder(P("DOCUMENTS/mixed case folder/" + unicode)), FsStatus::Ok) << Files().Why();
    // The sizes reach different storage: nothing at all, 12 bytes that fit inside the file's MFT
    // record, and two sizes that need clusters. 5000 and 3 MiB + 123 are no multiples of 512, so
    // the end of the data falls inside a sector.
    const std::vector<uint8_t> empty, small = Bytes("small text\r\n"), medium = Pattern(5000, 1),
                                      large = Pattern(3 * kMiB + 123, 2);
    EXPECT_EQ(Files().Write(P("Documents/Empty.dat"), empty, true), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(Files().Write(P("Documents/ReadMe.TXT"), small, true), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(Files().Write(P("Documents/Mixed Case Folder/Medium.bin"), medium, true), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(Files().Write(P("documents/mixed case folder/" + unicode + "/" + longName), large, true), FsStatus::Ok)
        << Files().Why();
    // 252 + 4 = 256 units, one more than the limit. The accepted name above has 255 units but 506
    // bytes of UTF-8, so the two together show that bytes are not what is counted.
    EXPECT_EQ(Files().Write({"Documents", Repeat("é", 252) + ".txt"}, small, true), FsStatus::BadName)
        << "256 characters";
    EXPECT_EQ(Files().Write({"Documents", Repeat("😀", 128)}, small, true), FsStatus::BadName)
        << "128 characters, but 256 UTF-16 units";
    // 127 characters of two units each make 254, which is within the limit.
    EXPECT_EQ(Files().Write({"Documents", Repeat("😀", 127)}, small, true), FsStatus::Ok) << Files().Why();

    // Read back before the flush, through the names as stored and in another case.
    std::vector<uint8_t> back;
    // UINT64_MAX as the limit means that no size is too large.
    EXPECT_EQ(Files().Read(P("DOCUMENTS/MIXED CASE FOLDER/" + unicode + "/" + longName), UINT64_MAX, &back),
              FsStatus::Ok)
        << Files().Why();
    // Compared inside EXPECT_TRUE, as large data is throughout, so that a failure does not print
    // megabytes of bytes.
    EXPECT_TRUE(back == large);
    FsEntry entry;
    ASSERT_EQ(Files().Stat(P("documents/readme.txt"), &entry), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(entry.name, "ReadMe.TXT");
    EXPECT_FALSE(entry.folder);
    EXPECT_EQ(entry.size, small.size());
    // `modified` counts seconds since 1970 like time(). The two minutes leave room for a slow run.
    EXPECT_LE(std::llabs(entry.modified - int64_t(time(nullptr))), 120);
    ASSERT_EQ(Files().Stat(P("documents/mixed case folder"), &entry), FsStatus::Ok);
    EXPECT_EQ(entry.name, "Mixed Case Folder");
    EXPECT_TRUE(entry.folder);
    EXPECT_EQ(entry.size, 0u);
    // An empty path is the root, which exists and is a folder but has no name.
    ASSERT_EQ(Files().Stat({}, &entry), FsStatus::Ok);
    EXPECT_TRUE(entry.folder);
    EXPECT_EQ(entry.name, "");
    EXPECT_EQ(Names(P("documents")),
              (std::set<std::string>{"Empty.dat", "Mixed Case Folder", "ReadMe.TXT", Repeat("😀", 127)}));
    Close();

    // ntfs-3g's tools read what was written, byte for byte, under the stored names.
    EXPECT_EQ(Ls(image, "/"), (std::set<std::string>{"Documents"}));
    EXPECT_EQ(Ls(image, "/Documents"),
              (std::set<std::string>{"Empty.dat", "Mixed Case Folder", "ReadMe.TXT", Repeat("😀", 127)}));
    EXPECT_EQ(Ls(image, "/Documents/Mixed Case Folder"), (std::set<std::string>{"Medium.bin", unicode}));
    EXPECT_EQ(Ls(image, "/Documents/Mixed Case Folder/" + unicode), (std::set<std::string>{longName}));
    // Cat also expects exit code 0, so an empty answer means an empty file and not one that
    // ntfscat failed to find.
    EXPECT_TRUE(Cat(image, "/Documents/Empty.dat").empty());
    EXPECT_TRUE(Cat(image, "/Documents/ReadMe.TXT") == small);
    EXPECT_TRUE(Cat(image, "/Documents/Mixed Case Folder/Medium.bin") == medium);
    EXPECT_TRUE(Cat(image, "/Documents/Mixed Case Folder/" + unicode + "/" + longName) == large);
    ExpectSound(image);

    // And opened read-only again, the backend reads the same.
    Open(image, false);
    std::vector<FsEntry> entries;
    ASSERT_EQ(Files().List(P("Documents"), &entries), FsStatus::Ok);
    // Counted on the raw list, because the set that Names builds would hide an entry listed twice.
    ASSERT_EQ(entries.size(), 4u);
    for (const FsEntry& e : entries) {
        if (e.name == "ReadMe.TXT" || e.name == Repeat("😀", 127)) {
            EXPECT_EQ(e.size, small.size());
        } else if (e.name == "Empty.dat") {
            EXPECT_EQ(e.size, 0u);
        } else {
            EXPECT_EQ(e.name, "Mixed Case Folder");
            EXPECT_TRUE(e.folder);
        }
    }
    // A limit equal to the file's size is enough.
    EXPECT_EQ(Files().Read(P("Documents/Mixed Case Folder/Medium.bin"), medium.size(), &back), FsStatus::Ok);
    EXPECT_TRUE(back == medium);
    // One byte less than the 5000 needed is refused, and `back`, which still held the data of the
    // read before, comes back empty and not cut short.
    EXPECT_EQ(Files().Read(P("Documents/Mixed Case Folder/Medium.bin"), medium.size() - 1, &back), FsStatus::TooLarge);
    EXPECT_TRUE(back.empty());
    // Reading worked on this mount, so the refusals concern only changes.
    EXPECT_EQ(Files().Write(P("Documents/New.txt"), small, true), FsStatus::Refused) << "opened read-only";
    EXPECT_EQ(Files().MakeFolder(P("New")), FsStatus::Refused);
    EXPECT_EQ(Files().Remove(P("Documents/ReadMe.TXT")), FsStatus::Refused);
    Close();
    ExpectSound(image);
}

TEST_F(NtfsVolumeFiles, ReplacesDataLargerAndSmaller) {
    const std::string image = MakeVolume("replace.img", 64);
    const std::vector<uint8_t> seeded = Pattern(20000, 3);
    Seed(image, "/Seeded.bin", seeded);
    Open(image, true);
    std::vector<uint8_t> back;
    // The limit and the path's case play no part in what is returned: the file is found under the
    // name ntfscp stored.
    ASSERT_EQ(Files().Read(P("seeded.BIN"), UINT64_MAX, &back), FsStatus::Ok) << Files().Why();
    EXPECT_TRUE(back == seeded) << "a file ntfscp wrote is read";
    // The last argument of Write asks for a new file: true answers Exists when the name is taken,
    // false replaces the file, or creates it when it is missing, as Second.bin below shows.
    EXPECT_EQ(Files().Write(P("Seeded.bin"), Bytes("x"), true), FsStatus::Exists);

    // Several changes before one flush: larger, smaller (resident), larger again.
    const std::vector<uint8_t> larger = Pattern(2 * kMiB + 7, 4), smaller = Bytes("tiny"), again = Pattern(700000, 5);
    EXPECT_EQ(Files().Write(P("SEEDED.bin"), larger, false), FsStatus::Ok) << Files().Why();
    ASSERT_EQ(Files().Read(P("Seeded.bin"), UINT64_MAX, &back), FsStatus::Ok);
    EXPECT_TRUE(back == larger);
    // From 2 MiB + 7 bytes down to 4: the clusters of the larger data have to be given up.
    // ExpectSound after Close would show a bitmap that disagrees.
    EXPECT_EQ(Files().Write(P("seeded.bin"), smaller, false), FsStatus::Ok) << Files().Why();
    FsEntry entry;
    ASSERT_EQ(Files().Stat(P("seeded.bin"), &entry), FsStatus::Ok);
    EXPECT_EQ(entry.name, "Seeded.bin") << "replacing keeps the stored name";
    EXPECT_EQ(entry.size, smaller.size());
    EXPECT_EQ(Files().Write(P("Second.bin"), larger, false), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(Files().Write(P("Seeded.bin"), again, false), FsStatus::Ok) << Files().Why();
    // Replacing with no data empties the file and does not remove it; the listing after it still
    // has the name.
    EXPECT_EQ(Files().Write(P("Second.bin"), std::vector<uint8_t>(), false), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(Names({}), (std::set<std::string>{"Second.bin", "Seeded.bin"}));
    Close();
    EXPECT_TRUE(Cat(image, "/Seeded.bin") == again);
    EXPECT_TRUE(Cat(image, "/Second.bin").empty());
    ExpectSound(image);

    // After a flush the same object goes on (it mounts again), and a second flush writes it.
    Open(image, true);
    EXPECT_EQ(Files().Write(P("Seeded.bin"), larger, false), FsStatus::Ok) << Files().Why();
    // The flush is checked for success, and the calls after it use the same object without a new
    // Open.
    ASSERT_TRUE(Files().Flush()) << Files().Why();
    EXPECT_EQ(Files().Write(P("Third.bin"), smaller, true), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(Files().Remove(P("second.bin")), FsStatus::Ok) << Files().Why();
    ASSERT_TRUE(Files().Flush()) << Files().Why();
    EXPECT_EQ(Files().Write(P("Fourth.bin"), smaller, true), FsStatus::Ok) << Files().Why();
    Close(false);  // dropped without a flush: unmounting writes it too
    // Second.bin was removed between the two flushes, and Fourth.bin was written after the last
    // one. Seeing exactly these three names covers both cases.
    EXPECT_EQ(Ls(image, "/"), (std::set<std::string>{"Fourth.bin", "Seeded.bin", "Third.bin"}));
    EXPECT_TRUE(Cat(image, "/Seeded.bin") == larger);
    EXPECT_TRUE(Cat(image, "/Third.bin") == smaller);
    ExpectSound(image);
}

TEST_F(NtfsVolumeFiles, RenamesMovesAndRemoves) {
    const std::string image = MakeVolume("rename.img", 64);
    Open(image, true);
    // Three sizes and seeds, so that a rename which took the wrong file's data would show in the
    // comparison.
    const std::vector<uint8_t> one = Pattern(9000, 6), two = Pattern(100, 7), three = Pattern(300000, 8);
    ASSERT_EQ(Files().MakeFolder(P("Alpha")), FsStatus::Ok);
    ASSERT_EQ(Files().MakeFolder(P("Alpha/Inner")), FsStatus::Ok);
    ASSERT_EQ(Files().MakeFolder(P("Beta")), FsStatus::Ok);
    ASSERT_EQ(Files().Write(P("Alpha/One.txt"), one, true), FsStatus::Ok);
    ASSERT_EQ(Files().Write(P("Alpha/Inner/Deep.txt"), three, true), FsStatus::Ok);
    ASSERT_EQ(Files().Write(P("Beta/Two.txt"), two, true), FsStatus::Ok);

    // Across folders, under a new name.
    EXPECT_EQ(Files().Rename(P("alpha/one.txt"), P("beta/Uno.txt"), false), FsStatus::Ok) << Files().Why();
    FsEntry entry;
    // The move must take the old name away, not add a second one.
    EXPECT_EQ(Files().Stat(P("Alpha/One.txt"), &entry), FsStatus::NotFound);
    // Only the case changes.
    EXPECT_EQ(Files().Rename(P("beta/uno.txt"), P("Beta/UNO.txt"), false), FsStatus::Ok) << Files().Why();
    // The file must not be taken for an obstacle to itself when source and target differ only in
    // case. The listing shows the new spelling.
    EXPECT_EQ(Names(P("beta")), (std::set<std::string>{"Two.txt", "UNO.txt"}));
    // The same name: nothing happens.
    EXPECT_EQ(Files().Rename(P("Beta/UNO.txt"), P("Beta/UNO.txt"), false), FsStatus::Ok) << Files().Why();
    // Onto a file: only with replace.
    EXPECT_EQ(Files().Rename(P("Beta/UNO.txt"), P("beta/two.TXT"), false), FsStatus::Exists);
    // With replace the result bears the name asked for, "two.TXT", and not the replaced file's
    // "Two.txt". Write behaves differently: it keeps the stored name.
    EXPECT_EQ(Files().Rename(P("Beta/UNO.txt"), P("beta/two.TXT"), true), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(Names(P("beta")), (std::set<std::string>{"two.TXT"}));
    std::vector<uint8_t> back;
    ASSERT_EQ(Files().Read(P("Beta/Two.txt"), UINT64_MAX, &back), FsStatus::Ok);
    // The data is that of the moved file, so the 100 bytes of the old target are gone.
    EXPECT_TRUE(back == one);
    // Onto a folder: never.
    EXPECT_EQ(Files().Rename(P("Beta/Two.txt"), P("Alpha/Inner"), false), FsStatus::Exists);
    // Asking to replace changes the answer from Exists to IsFolder, but a file does not take a
    // folder's place in either case.
    EXPECT_EQ(Files().Rename(P("Beta/Two.txt"), P("Alpha/Inner"), true), FsStatus::IsFolder);
    // A folder below itself: never.
    EXPECT_EQ(Files().Rename(P("Alpha"), P("alpha/inner/Alpha2"), false), FsStatus::Refused);
    // The target's parent is the folder itself, spelled in another case, so the folder must be
    // recognised whatever its spelling. Allowed, such a move would cut the folder off from the
    // root.
    EXPECT_EQ(Files().Rename(P("Alpha"), P("ALPHA/Alpha2"), false), FsStatus::Refused);
    // A folder with what it holds, into another.
    EXPECT_EQ(Files().Rename(P("Alpha/Inner"), P("Beta/Moved Inner"), false), FsStatus::Ok) << Files().Why();
    // Reading the file through the new path shows that the content moved along, and still without
    // regard to case.
    ASSERT_EQ(Files().Read(P("beta/moved inner/deep.txt"), UINT64_MAX, &back), FsStatus::Ok) << Files().Why();
    EXPECT_TRUE(back == three);
    // Alpha is empty by now, since One.txt and Inner were both moved out. It is kept for the
    // removal of an empty folder further down.
    EXPECT_EQ(Files().Rename(P("Alpha"), P("Beta/Moved Inner/Alpha"), false), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(Names({}), (std::set<std::string>{"Beta"}));
    // Missing things.
    EXPECT_EQ(Files().Rename(P("Gamma"), P("Delta"), false), FsStatus::NotFound);
    // Here the source exists and the target's folder is missing, which is told apart from a
    // missing source, NotFound above.
    EXPECT_EQ(Files().Rename(P("Beta/Two.txt"), P("Gamma/Two.txt"), false), FsStatus::PathNotFound);
    EXPECT_EQ(Files().Rename({}, P("Delta"), false), FsStatus::Refused);

    // Removing: a non-empty folder is refused, a file and an empty folder go.
    EXPECT_EQ(Files().Remove(P("Beta/Moved Inner")), FsStatus::NotEmpty);
    EXPECT_EQ(Files().Remove(P("Beta/Moved Inner/Deep.txt")), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(Files().Remove(P("beta/moved inner/alpha")), FsStatus::Ok) << Files().Why();
    // A second removal of the same folder finds nothing, so the first one was real and is visible
    // before any flush.
    EXPECT_EQ(Files().Remove(P("Beta/Moved Inner/Alpha")), FsStatus::NotFound);
    EXPECT_EQ(Names(P("Beta/Moved Inner")), std::set<std::string>{});
    Close();

    EXPECT_EQ(Ls(image, "/"), (std::set<std::string>{"Beta"}));
    EXPECT_EQ(Ls(image, "/Beta"), (std::set<std::string>{"Moved Inner", "two.TXT"}));
    EXPECT_TRUE(Ls(image, "/Beta/Moved Inner").empty());
    EXPECT_TRUE(Cat(image, "/Beta/two.TXT") == one);
    ExpectSound(image);
}

TEST_F(NtfsVolumeFiles, FindsNamesWithoutCase) {
    const std::string image = MakeVolume("case.img", 32);
    // ntfscp stores its names in the POSIX namespace, which a case-sensitive lookup alone would
    // find only in their exact case.
    Seed(image, "/MixedCase.TXT", Bytes("mixed"));
    Seed(image, "/Ärger Файл.txt", Bytes("unicode"));
    Open(image, true);
    FsEntry entry;
    // The answer carries the stored spelling, not the one that was asked for.
    ASSERT_EQ(Files().Stat(P("mixedcase.txt"), &entry), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(entry.name, "MixedCase.TXT");
    // Each letter has its case swapped, Latin with an umlaut and Cyrillic alike, so folding ASCII
    // letters alone would not find the file.
    ASSERT_EQ(Files().Stat(P("äRGER фАЙЛ.TXT"), &entry), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(entry.name, "Ärger Файл.txt");
    std::vector<uint8_t> back;
    ASSERT_EQ(Files().Read(P("MIXEDCASE.txt"), 100, &back), FsStatus::Ok);
    EXPECT_EQ(back, Bytes("mixed"));
    // A write in another case replaces the file; it does not make a second one.
    EXPECT_EQ(Files().Write(P("MIXEDCASE.TXT"), Bytes("replaced"), false), FsStatus::Ok) << Files().Why();
    // The existing name also blocks a new file and a new folder when it is spelled in another
    // case.
    EXPECT_EQ(Files().Write(P("mixedcase.txt"), Bytes("again"), true), FsStatus::Exists);
    EXPECT_EQ(Files().MakeFolder(P("MIXEDcase.txt")), FsStatus::Exists);
    EXPECT_EQ(Names({}), (std::set<std::string>{"MixedCase.TXT", "Ärger Файл.txt"}));
    Close();
    // ntfsls confirms it from outside: two names, still spelled as ntfscp stored them.
    EXPECT_EQ(Ls(image, "/"), (std::set<std::string>{"MixedCase.TXT", "Ärger Файл.txt"}));
    EXPECT_EQ(Cat(image, "/MixedCase.TXT"), Bytes("replaced"));
    ExpectSound(image);
}

TEST_F(NtfsVolumeFiles, ShowsEachFileOnceUnderItsLongName) {
    const std::string image = MakeVolume("dos.img", 32);
    Seed(image, "/Long File Name.txt", Bytes("long"));
    // A DOS 8.3 name beside the long one, as Windows makes them.
    WithLibrary(image, [](ntfs_volume* volume) {
        ntfs_inode* root = ntfs_inode_open(volume, FILE_root);
        ASSERT_NE(root, nullptr);
        // This lookup is given the exact stored spelling. It answers u64(-1) when there is no such
        // name, and a reference otherwise; MREF takes the record number out of it by dropping the
        // sequence number in the upper bits.
        const u64 mref = ntfs_inode_lookup_by_mbsname(root, "Long File Name.txt");
        ntfs_inode* file = mref == u64(-1) ? nullptr : ntfs_inode_open(volume, MREF(mref));
        ASSERT_NE(file, nullptr);
        // The length passed below leaves out the terminating zero: 12 characters.
        const char shortName[] = "LONGFI~1.TXT";
        // Closes both inodes.
        ASSERT_EQ(ntfs_set_ntfs_dos_name(file, root, shortName, sizeof shortName - 1, 0), 0) << std::strerror(errno);
    });
    std::string out;
    // The -x option makes ntfsls show DOS names as well. Without this check the test could pass on
    // a volume that never had a short name.
    ASSERT_EQ(Tool({"ntfsls", "-f", "-x", "-p", "/", image}, &out), 0);
    ASSERT_NE(out.find("LONGFI~1.TXT"), std::string::npos) << "the DOS name was made: " << out;

    Open(image, true);
    // The file now has two names in the folder's index, of which the listing shows one.
    EXPECT_EQ(Names({}), (std::set<std::string>{"Long File Name.txt"}));
    FsEntry entry;
    ASSERT_EQ(Files().Stat(P("longfi~1.txt"), &entry), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(entry.name, "Long File Name.txt") << "found by its DOS name, answered by its long one";
    // Writing through the short name changes the same file. The content is checked under the new
    // long name at the end.
    EXPECT_EQ(Files().Write(P("LONGFI~1.TXT"), Bytes("changed"), false), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(Files().Rename(P("Long File Name.txt"), P("Renamed.txt"), false), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(Names({}), (std::set<std::string>{"Renamed.txt"}));
    EXPECT_EQ(Files().Stat(P("LONGFI~1.TXT"), &entry), FsStatus::NotFound) << "the DOS name went with the old name";
    Close();
    EXPECT_EQ(Cat(image, "/Renamed.txt"), Bytes("changed"));
    ExpectSound(image);
}

TEST_F(NtfsVolumeFiles, RefusesWhatItMayNot) {
    const std::string image = MakeVolume("refuse.img", 32);
    Open(image, true);
    ASSERT_EQ(Files().MakeFolder(P("Folder")), FsStatus::Ok);
    ASSERT_EQ(Files().Write(P("Folder/File.txt"), Bytes("file"), true), FsStatus::Ok);
    FsEntry entry;
    std::vector<uint8_t> back;
    std::vector<FsEntry> entries;

    EXPECT_EQ(Files().MakeFolder(P("folder")), FsStatus::Exists);
    // A file in the way of a new folder gives the same answer as a folder in the way.
    EXPECT_EQ(Files().MakeFolder(P("Folder/file.TXT")), FsStatus::Exists);
    EXPECT_EQ(Files().Write(P("FOLDER/FILE.TXT"), Bytes("x"), true), FsStatus::Exists);
    EXPECT_FALSE(Files().Why().empty());
    EXPECT_EQ(Files().Remove(P("Folder")), FsStatus::NotEmpty);
    EXPECT_EQ(Files().Read(P("Folder"), UINT64_MAX, &back), FsStatus::IsFolder);
    EXPECT_EQ(Files().Write(P("Folder"), Bytes("x"), false), FsStatus::IsFolder);
    EXPECT_EQ(Files().List(P("Folder/File.txt"), &entries), FsStatus::NotFolder);
    EXPECT_EQ(Files().Stat(P("Folder/Missing.txt"), &entry), FsStatus::NotFound);
    EXPECT_EQ(Files().Remove(P("Missing")), FsStatus::NotFound);
    EXPECT_EQ(Files().List(P("Missing"), &entries), FsStatus::NotFound);
    // For a new entry, a missing parent is PathNotFound; a missing last part of an existing path,
    // as in the lines above, is NotFound.
    EXPECT_EQ(Files().Write(P("Missing/New.txt"), Bytes("x"), true), FsStatus::PathNotFound);
    EXPECT_EQ(Files().Stat(P("Folder/File.txt/Below"), &entry), FsStatus::PathNotFound) << "a file on the way";
    EXPECT_EQ(Files().MakeFolder(P("Missing/Sub")), FsStatus::PathNotFound);
    // These names go in as lists, not through P: a character that Windows does not allow, a
    // reserved device name, and a name that ends in a dot.
    EXPECT_EQ(Files().Write({"a:b"}, Bytes("x"), true), FsStatus::BadName);
    EXPECT_EQ(Files().Write({"CON"}, Bytes("x"), true), FsStatus::BadName);
    EXPECT_EQ(Files().MakeFolder({"trailing."}), FsStatus::BadName);
    // The root and NTFS's own files.
    EXPECT_EQ(Files().Remove({}), FsStatus::Refused);
    EXPECT_EQ(Files().Write({}, Bytes("x"), false), FsStatus::Refused);
    EXPECT_EQ(Files().SetFlags({}, true, true, true), FsStatus::Refused);
    // "$mftmirr" is in lower case because the refusal must ignore case like every other lookup
    // here. Each file is tried for looking, writing, removing and reading.
    for (const char* metadata : {"$MFT", "$mftmirr", "$Bitmap", "$LogFile", "$Volume", "$UpCase", "$Secure"}) {
        EXPECT_EQ(Files().Stat({metadata}, &entry), FsStatus::Refused) << metadata;
        EXPECT_EQ(Files().Write({metadata}, Bytes("x"), false), FsStatus::Refused) << metadata;
        EXPECT_EQ(Files().Remove({metadata}), FsStatus::Refused) << metadata;
        EXPECT_EQ(Files().Read({metadata}, UINT64_MAX, &back), FsStatus::Refused) << metadata;
    }
    EXPECT_EQ(Files().List({"$Extend"}, &entries), FsStatus::Refused);
    // What lies below $Extend is refused too, not just the folder itself.
    EXPECT_EQ(Files().Stat({"$Extend", "$Reparse"}, &entry), FsStatus::Refused);
    EXPECT_EQ(Files().Rename({"$Boot"}, {"Boot"}, false), FsStatus::Refused);
    // None of the refused calls left an entry behind.
    EXPECT_EQ(Names({}), (std::set<std::string>{"Folder"}));
    // Read's limit is honoured before anything is read.
    EXPECT_EQ(Files().Read(P("Folder/File.txt"), 3, &back), FsStatus::TooLarge);
    // The explanation names the file concerned.
    EXPECT_NE(Files().Why().find("File.txt"), std::string::npos) << Files().Why();

    // The attributes.
    EXPECT_EQ(Files().SetFlags(P("folder/file.txt"), true, true, false), FsStatus::Ok) << Files().Why();
    ASSERT_EQ(Files().Stat(P("Folder/File.txt"), &entry), FsStatus::Ok);
    EXPECT_TRUE(entry.readOnly);
    EXPECT_TRUE(entry.hidden);
    EXPECT_FALSE(entry.system);
    EXPECT_EQ(Files().SetFlags(P("Folder"), false, false, true), FsStatus::Ok) << Files().Why();
    Close();
    ExpectSound(image);
    Open(image, false);
    ASSERT_EQ(Files().Stat(P("Folder/File.txt"), &entry), FsStatus::Ok);
    // Checked again on a new mount, so the values come from the image and not from memory. A call
    // sets all three: system was passed as false and reads back as false.
    EXPECT_TRUE(entry.readOnly && entry.hidden && !entry.system);
    ASSERT_EQ(Files().Stat(P("Folder"), &entry), FsStatus::Ok);
    // Setting the flags of a folder must not disturb the mark that makes it a folder.
    EXPECT_TRUE(!entry.readOnly && !entry.hidden && entry.system && entry.folder);
    Close();
    std::string out;
    // ntfsinfo gives a second opinion that does not depend on the backend's own reading of the
    // flags.
    ASSERT_EQ(Tool({"ntfsinfo", "-f", "-F", "/Folder/File.txt", image}, &out), 0);
    EXPECT_NE(out.find("READONLY"), std::string::npos) << out;
    EXPECT_NE(out.find("HIDDEN"), std::string::npos) << out;
}

TEST_F(NtfsVolumeFiles, FindsAndRemovesInALargeFolder) {
    // Enough entries for the folder's index to grow into a tree of index blocks.
    const std::string image = MakeVolume("large.img", 64);
    Open(image, true);
    ASSERT_EQ(Files().MakeFolder(P("Many")), FsStatus::Ok);
    constexpr int kCount = 600;
    // 7919 and 1000 have no common divisor, so the 600 numbers are all different, and they come
    // out of order: 0, 919, 838, 757 and so on. Entries are therefore inserted all over the index
    // and not just at its end.
    auto name = [](int i) { return "Entry Number " + std::to_string(i * 7919 % 1000) + " of Many.dat"; };
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(Files().Write({"Many", name(i)}, Bytes(std::to_string(i)), true), FsStatus::Ok) << i << Files().Why();
    // Flushed first, so the lookups below go through an index that has been written out.
    ASSERT_TRUE(Files().Flush()) << Files().Why();
    for (int i = 0; i < kCount; ++i) {
        std::string upper = name(i);
        // toupper is defined only for values of unsigned char and EOF, hence the cast.
        for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
        std::vector<uint8_t> back;
        ASSERT_EQ(Files().Read({"MANY", upper}, 100, &back), FsStatus::Ok) << upper;
        // Each file holds its own counter as text, so a lookup that landed on a neighbour would
        // give the wrong number.
        EXPECT_EQ(back, Bytes(std::to_string(i)));
    }
    EXPECT_EQ(Names(P("Many")).size(), size_t(kCount));
    Close();
    EXPECT_EQ(Ls(image, "/Many").size(), size_t(kCount));
    ExpectSound(image);

    // Emptied again, the folder (whose index keeps its blocks) can go.
    Open(image, true);
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(Files().Remove({"many", name(i)}), FsStatus::Ok) << i << Files().Why();
        // At i = 300, 301 entries have gone and 299 remain, so the folder must still count as not
        // empty while its index is being thinned out.
        if (i == kCount / 2) {
            EXPECT_EQ(Files().Remove(P("Many")), FsStatus::NotEmpty);
        }
    }
    EXPECT_TRUE(Names(P("Many")).empty());
    // Removal has to judge by the entries, not by the size of the index.
    EXPECT_EQ(Files().Remove(P("Many")), FsStatus::Ok) << Files().Why();
    EXPECT_TRUE(Names({}).empty());
    Close();
    EXPECT_TRUE(Ls(image, "/").empty());
    ExpectSound(image);
}

TEST_F(NtfsVolumeFiles, RemovesAndReplacesFilesWithObjectIds) {
    // Windows gives object ids to files that links and shortcuts follow; removing such a file
    // takes its entry out of $Extend/$ObjId too.
    const std::string image = MakeVolume("objid.img", 32);
    Seed(image, "/Tracked.doc", Bytes("tracked"));
    Seed(image, "/Replaced.doc", Bytes("replaced"));
    Seed(image, "/Source.doc", Bytes("source"));
    WithLibrary(image, [](ntfs_volume* volume) {
        ntfs_inode* root = ntfs_inode_open(volume, FILE_root);
        ASSERT_NE(root, nullptr);
        uint8_t id = 1;
        for (const char* name : {"Tracked.doc", "Replaced.doc"}) {
            const u64 mref = ntfs_inode_lookup_by_mbsname(root, name);
            ntfs_inode* file = mref == u64(-1) ? nullptr : ntfs_inode_open(volume, MREF(mref));
            ASSERT_NE(file, nullptr) << name;
            // The two files get different ids, 16 bytes of 1 and 16 bytes of 2, since $ObjId is
            // indexed by the id and cannot hold one twice.
            std::vector<char> guid(16, char(id++));
            EXPECT_EQ(ntfs_set_ntfs_object_id(file, guid.data(), guid.size(), 0), 0) << name << std::strerror(errno);
            EXPECT_EQ(ntfs_inode_close(file), 0);
        }
        ntfs_inode_close(root);
    });
    std::string info;
    ASSERT_EQ(Tool({"ntfsinfo", "-f", "-F", "/Tracked.doc", image}, &info), 0);
    // Makes sure that the id was stored; otherwise the removals below would test nothing special.
    ASSERT_NE(info.find("OBJECT_ID"), std::string::npos) << info;

    Open(image, true);
    EXPECT_EQ(Files().Remove(P("tracked.doc")), FsStatus::Ok) << Files().Why();
    // The second way to lose a file with an object id: the replaced file goes as part of the
    // rename. Source.doc has no id of its own.
    EXPECT_EQ(Files().Rename(P("Source.doc"), P("REPLACED.DOC"), true), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(Names({}), (std::set<std::string>{"REPLACED.DOC"}));
    Close();
    EXPECT_EQ(Ls(image, "/"), (std::set<std::string>{"REPLACED.DOC"}));
    EXPECT_EQ(Cat(image, "/REPLACED.DOC"), Bytes("source"));
    // The two files with ids are gone by now, so this covers the state their removal left behind.
    ExpectSound(image);
}

TEST_F(NtfsVolumeFiles, RefusesDataLargerThanTheFreeSpace) {
    const std::string image = MakeVolume("full.img", 32);
    Open(image, true);
    // 4 MiB is large enough for its room to decide the replacing cases below.
    const std::vector<uint8_t> kept = Pattern(4 * kMiB, 13);
    ASSERT_EQ(Files().Write(P("Kept.bin"), kept, true), FsStatus::Ok) << Files().Why();
    uint64_t total = 0, used = 0;
    ASSERT_EQ(Files().Usage(&total, &used), FsStatus::Ok);
    // 1 MiB more than is free. With 20 MiB free, for instance, this asks for 21 MiB, the refused
    // replacement below for 25, and the accepted one for 23.
    const std::vector<uint8_t> tooLarge(size_t(total - used + kMiB), 0x5A);
    EXPECT_EQ(Files().Write(P("Large.bin"), tooLarge, true), FsStatus::Full);
    EXPECT_NE(Files().Why().find("Large.bin"), std::string::npos) << Files().Why();
    FsEntry entry;
    EXPECT_EQ(Files().Stat(P("Large.bin"), &entry), FsStatus::NotFound) << "nothing was made";
    // Replacing counts what the old data frees; refused, the kept file is left as it was.
    const std::vector<uint8_t> tooLargeToReplace(size_t(total - used + kept.size() + kMiB), 0x5B);
    EXPECT_EQ(Files().Write(P("Kept.bin"), tooLargeToReplace, false), FsStatus::Full);
    std::vector<uint8_t> back;
    ASSERT_EQ(Files().Read(P("Kept.bin"), UINT64_MAX, &back), FsStatus::Ok);
    // The refusal has to come before the old data is touched, or this would no longer match.
    EXPECT_TRUE(back == kept);
    // What fits is written (the old data's room counted in).
    const std::vector<uint8_t> fits(size_t(total - used + kept.size() - kMiB), 0x3C);
    EXPECT_EQ(Files().Write(P("Kept.bin"), fits, false), FsStatus::Ok) << Files().Why();
    Close();
    EXPECT_TRUE(Cat(image, "/Kept.bin") == fits);
    ExpectSound(image);
}

// A reparse point written with libntfs-3g on an entry of the root: a junction on a folder, a
// symbolic link on a file.
void SetReparse(ntfs_volume* volume, const char* path, uint32_t tag, bool link) {
    // The lookup is made in the root alone, so `path` has to be a plain name there. The root is
    // closed again before the entry itself is opened.
    ntfs_inode* root = ntfs_inode_open(volume, FILE_root);
    ASSERT_NE(root, nullptr);
    const u64 mref = ntfs_inode_lookup_by_mbsname(root, path);
    ntfs_inode_close(root);
    ntfs_inode* inode = mref == u64(-1) ? nullptr : ntfs_inode_open(volume, MREF(mref));
    ASSERT_NE(inode, nullptr) << path;
    // A reparse point carries the target twice: the form the system resolves, here 16 characters,
    // and the form shown to people, 12 characters.
    const std::u16string target = u"\\??\\C:\\Elsewhere", print = u"C:\\Elsewhere";
    std::vector<uint8_t> data;
    // Appends a 16-bit value with its low byte first, the order in which NTFS stores numbers. The
    // names go through it unit by unit.
    auto put16 = [&](uint16_t v) {
        data.push_back(uint8_t(v));
        data.push_back(uint8_t(v >> 8));
    };
    // Lengths are in bytes and leave out the terminating zero: 32 and 24.
    const uint16_t targetBytes = uint16_t(target.size() * 2), printBytes = uint16_t(print.size() * 2);
    put16(0);  // substitute name offset
    put16(targetBytes);
    // Counted from the start of the name area: 32 bytes of the first name and 2 for its zero put
    // the second at 34.
    put16(uint16_t(targetBytes + 2));  // print name offset
    put16(printBytes);
    // A symbolic link has this extra field between the lengths and the names; a junction does not.
    // The offsets above count from the start of the names, so they hold for both.
    if (link) put16(0), put16(0);  // symbolic link flags (absolute)
    for (char16_t c : target) put16(c);
    put16(0);
    for (char16_t c : print) put16(c);
    put16(0);
    // The header common to both kinds: 4 bytes of tag, 2 of length and 2 that stay zero.
    std::vector<uint8_t> value(8);
    // The tag is stored with its low byte first: 0xA0000003 becomes 03 00 00 A0.
    for (int i = 0; i < 4; ++i) value[size_t(i)] = uint8_t(tag >> (8 * i));
    // The length covers what follows the header: 8 + 34 + 26 = 68 bytes for a junction, and 72 for
    // a link with its extra field.
    value[4] = uint8_t(data.size());
    value[5] = uint8_t(data.size() >> 8);
    value.insert(value.end(), data.begin(), data.end());
    EXPECT_EQ(ntfs_set_ntfs_reparse_data(inode, reinterpret_cast<const char*>(value.data()), value.size(), 0), 0)
        << path << ": " << std::strerror(errno);
    // The file's attributes must show the reparse point as well, not just the stored data.
    EXPECT_TRUE(inode->flags & FILE_ATTR_REPARSE_POINT);
    EXPECT_EQ(ntfs_inode_close(inode), 0);
}

TEST_F(NtfsVolumeFiles, NeverFollowsReparsePoints) {
    const std::string image = MakeVolume("reparse.img", 32);
    Open(image, true);
    // The folder and the file in it are made while Junction is still an ordinary folder.
    // Inside.txt therefore exists, and the refusal to read it later is not merely a missing file.
    ASSERT_EQ(Files().MakeFolder(P("Junction")), FsStatus::Ok);
    ASSERT_EQ(Files().Write(P("Junction/Inside.txt"), Bytes("inside"), true), FsStatus::Ok);
    ASSERT_EQ(Files().Write(P("Link.txt"), Bytes("link"), true), FsStatus::Ok);
    // The backend has to let go of the image before WithLibrary mounts it.
    Close();
    WithLibrary(image, [](ntfs_volume* volume) {
        SetReparse(volume, "Junction", 0xA0000003u, false);  // IO_REPARSE_TAG_MOUNT_POINT
        SetReparse(volume, "Link.txt", 0xA000000Cu, true);   // IO_REPARSE_TAG_SYMLINK
    });
    ExpectSound(image);

    Open(image, true);
    EXPECT_EQ(Names({}), (std::set<std::string>{"Junction", "Link.txt"})) << "listed, as Windows lists them";
    std::vector<FsEntry> entries;
    ASSERT_EQ(Files().List({}, &entries), FsStatus::Ok);
    // The listing marks such entries and still succeeds; calls on the entry itself are refused.
    for (const FsEntry& listed : entries) EXPECT_TRUE(listed.link) << listed.name << " is listed as a link";
    FsEntry entry;
    std::vector<uint8_t> back;
    EXPECT_EQ(Files().Stat(P("Junction"), &entry), FsStatus::Refused);
    EXPECT_EQ(Files().List(P("Junction"), &entries), FsStatus::Refused);
    EXPECT_EQ(Files().Read(P("junction/inside.txt"), UINT64_MAX, &back), FsStatus::Refused) << "on the way";
    EXPECT_NE(Files().Why().find("reparse point"), std::string::npos) << Files().Why();
    EXPECT_EQ(Files().Write(P("Junction/New.txt"), Bytes("x"), true), FsStatus::Refused);
    // Removing the link itself is refused too, although this would not mean following it.
    EXPECT_EQ(Files().Remove(P("Junction")), FsStatus::Refused);
    EXPECT_EQ(Files().Read(P("Link.txt"), UINT64_MAX, &back), FsStatus::Refused) << "at the end";
    EXPECT_EQ(Files().Write(P("link.txt"), Bytes("x"), false), FsStatus::Refused);
    EXPECT_EQ(Files().Rename(P("Link.txt"), P("Other.txt"), false), FsStatus::Refused);
    EXPECT_EQ(Files().SetFlags(P("Link.txt"), true, false, false), FsStatus::Refused);
    Close();
    ExpectSound(image);
}

TEST_F(NtfsVolumeFiles, CountsUsageFromTheClusterBitmap) {
    const std::string image = MakeVolume("usage.img", 48);
    std::string info;
    ASSERT_EQ(Tool({"ntfsinfo", "-f", "-m", image}, &info), 0);
    // Takes the number after "name: " in ntfsinfo's text; stoull skips the spaces that line up the
    // column. A missing name is reported and gives 0.
    auto field = [&](const std::string& name) {
        const size_t at = info.find(name + ": ");
        EXPECT_NE(at, std::string::npos) << name;
        return at == std::string::npos ? 0ull : std::stoull(info.substr(at + name.size() + 2));
    };
    const uint64_t clusters = field("Volume Size in Clusters"), clusterSize = field("Cluster Size");
    ASSERT_GT(clusters, 0u);
    // The clusters in use as $Bitmap (inode 6) marks them, counted here.
    auto bitmapUsed = [&]() {
        std::string bitmap, err;
        EXPECT_EQ(Tool({"ntfscat", "-f", "-i", "6", image}, &bitmap, &err), 0) << err;
        uint64_t used = 0;
        // Bit c % 8 of byte c / 8 stands for cluster c, lowest bit first: cluster 10 is bit 2 of
        // byte 1. Counting stops at the last cluster because the bitmap may be longer than the
        // volume, and its surplus bits are no clusters.
        for (uint64_t c = 0; c < clusters && c / 8 < bitmap.size(); ++c)
            if (uint8_t(bitmap[size_t(c / 8)]) & (1u << (c % 8))) ++used;
        return used * clusterSize;
    };

    Open(image, false);
    uint64_t total = 0, used = 0;
    ASSERT_EQ(Files().Usage(&total, &used), FsStatus::Ok) << Files().Why();
    EXPECT_EQ(total, clusters * clusterSize);
    // The read-only mount changes nothing, so ntfscat may read the image while it is open.
    EXPECT_EQ(used, bitmapUsed());
    Close();

    Open(image, true);
    ASSERT_EQ(Files().Write(P("Big.bin"), Pattern(5 * kMiB, 9), true), FsStatus::Ok) << Files().Why();
    uint64_t total2 = 0, used2 = 0;
    ASSERT_EQ(Files().Usage(&total2, &used2), FsStatus::Ok);
    EXPECT_EQ(total2, total);
    // The data alone needs 5 MiB.
    EXPECT_GE(used2, used + 5 * kMiB);
    // The 64 clusters above that leave room for metadata that grows with a new file.
    EXPECT_LE(used2, used + 5 * kMiB + 64 * clusterSize);
    Close();
    // Opened anew, so the backend's count and ntfscat's bitmap both describe the image as written.
    Open(image, false);
    ASSERT_EQ(Files().Usage(&total2, &used2), FsStatus::Ok);
    EXPECT_EQ(used2, bitmapUsed());
    Close();
}

TEST_F(NtfsVolumeFiles, ChangesOnlyItsRangeOfALargerFile) {
    // The file system made apart, then placed at 1 MiB inside a larger image between patterns.
    const std::string part = MakeVolume("part.img", 40, "Inside");
    const uint64_t length = std::filesystem::file_size(part);
    const std::vector<uint8_t> before = Pattern(kMiB, 10), after = Pattern(3 * kMiB, 11);
    const std::string image = m_dir + "/disk.img";
    {
        // The streams close at the end of this block, so the whole image is in the file before its
        // size is checked: 1 + 40 + 3 = 44 MiB.
        std::ofstream disk(image, std::ios::binary | std::ios::trunc);
        disk.write(reinterpret_cast<const char*>(before.data()), std::streamsize(before.size()));
        std::ifstream volume(part, std::ios::binary);
        disk << volume.rdbuf();
        disk.write(reinterpret_cast<const char*>(after.data()), std::streamsize(after.size()));
    }
    ASSERT_EQ(std::filesystem::file_size(image), before.size() + length + after.size());

    // The backend sees only the 40 MiB that begin at 1 MiB.
    Open(image, true, kMiB, length);
    EXPECT_EQ(Files().Label(), "Inside");
    // Changes of several kinds, with data of more than 2 MiB: an offset forgotten in one place
    // would land in the pattern before the range.
    const std::vector<uint8_t> data = Pattern(2 * kMiB + 1, 12);
    ASSERT_EQ(Files().MakeFolder(P("Placed")), FsStatus::Ok) << Files().Why();
    ASSERT_EQ(Files().Write(P("Placed/Data.bin"), data, true), FsStatus::Ok) << Files().Why();
    ASSERT_EQ(Files().Write(P("Placed/Note.txt"), Bytes("note"), true), FsStatus::Ok) << Files().Why();
    ASSERT_EQ(Files().Rename(P("placed/note.txt"), P("Note.txt"), false), FsStatus::Ok) << Files().Why();
    Close();

    EXPECT_TRUE(ReadFile(image, 0, kMiB) == before) << "nothing written before the range";
    EXPECT_TRUE(ReadFile(image, kMiB + length) == after) << "nothing written after it";
    const std::string extracted = m_dir + "/extracted.img";
    // The tools take an image that starts with the file system, so the range is copied out for
    // them.
    WriteFile(extracted, ReadFile(image, kMiB, length));
    EXPECT_EQ(Ls(extracted, "/"), (std::set<std::string>{"Note.txt", "Placed"}));
    EXPECT_TRUE(Cat(extracted, "/Placed/Data.bin") == data);
    EXPECT_EQ(Cat(extracted, "/Note.txt"), Bytes("note"));
    ExpectSound(extracted);
}

TEST_F(NtfsVolumeFiles, RefusesToChangeAHibernatedVolume) {
    const std::string image = MakeVolume("hibernated.img", 32);
    // ntfs-3g takes a volume for hibernated when hiberfil.sys in its root starts with this
    // signature; the rest of the header may be zero.
    std::vector<uint8_t> header(8192, 0);
    std::memcpy(header.data(), "HIBR", 4);
    Seed(image, "/Kept.txt", Bytes("kept"));
    Seed(image, "/hiberfil.sys", header);  // from here on ntfs-3g's tools refuse to write
    // The whole image is kept in memory for the comparison at the end.
    const std::vector<uint8_t> untouched = ReadFile(image);

    // Opened by hand, since the fixture's Open asserts success and here the first attempt must
    // fail. The device itself is writable, so the refusal comes from the state of the volume.
    volfs::CImageFileRange device;
    ASSERT_TRUE(device.Open(image, 0, untouched.size(), true));
    std::string why;
    EXPECT_EQ(volfs::OpenVolumeFiles(device, true, &why), nullptr);
    EXPECT_NE(why.find("hibernated"), std::string::npos) << why;
    // Read-only it opens, and reads.
    auto files = volfs::OpenVolumeFiles(device, false, &why);
    ASSERT_TRUE(files) << why;
    std::vector<uint8_t> back;
    EXPECT_EQ(files->Read(P("kept.txt"), 100, &back), FsStatus::Ok) << files->Why();
    EXPECT_EQ(back, Bytes("kept"));
    EXPECT_EQ(files->Write(P("New.txt"), Bytes("x"), true), FsStatus::Refused);
    // With nothing to write, a flush of a read-only volume succeeds.
    EXPECT_TRUE(files->Flush());
    // Released before the comparison, so a write made on unmounting would be noticed too.
    files.reset();
    EXPECT_TRUE(ReadFile(image) == untouched) << "nothing was written";
}

// A resize leaves the volume marked for Windows' check: its files are still changed (a moved system's
// boot store is), and the mark stays, so the check still runs.
TEST_F(NtfsVolumeFiles, ChangesAVolumeMarkedForCheckingAndKeepsTheMark) {
    const std::string image = MakeVolume("dirty.img", 32);
    Seed(image, "/Kept.txt", Bytes("kept"));
    WithLibrary(image, [](ntfs_volume* volume) {
        // The flag is added to those already set, which stay as they are.
        ASSERT_EQ(ntfs_volume_write_flags(volume, u16(volume->flags | VOLUME_IS_DIRTY)), 0);
    });
    {
        // The block ends the backend and then the device before the image is read by the tools and
        // mounted again.
        volfs::CImageFileRange device;
        ASSERT_TRUE(device.Open(image, 0, std::filesystem::file_size(image), true));
        std::string why;
        auto files = volfs::OpenVolumeFiles(device, true, &why);
        ASSERT_TRUE(files) << why;
        EXPECT_EQ(files->Write(P("New.txt"), Bytes("new"), true), FsStatus::Ok) << files->Why();
        ASSERT_TRUE(files->Flush()) << files->Why();
    }
    EXPECT_EQ(Cat(image, "/New.txt"), Bytes("new"));
    EXPECT_EQ(Cat(image, "/Kept.txt"), Bytes("kept"));
    // Mounted read-only through the library, so looking at the flag cannot change it.
    volfs::CImageFileRange device;
    ASSERT_TRUE(device.Open(image, 0, std::filesystem::file_size(image), false));
    inplace::CNtfsVolume volume;
    ASSERT_TRUE(volume.Mount(&device, false));
    EXPECT_TRUE(volume.Volume()->flags & VOLUME_IS_DIRTY);
}

// A device that fails every read and write once told to.
class CFailingDevice : public inplace::IRangeDevice {
public:
    // Passes calls on to the wrapped device, which it does not own and which has to outlive it.
    explicit CFailingDevice(inplace::IRangeDevice& device) : m_device(device) {}
    uint64_t Length() const override { return m_device.Length(); }
    uint32_t SectorSize() const override { return m_device.SectorSize(); }
    bool Writable() const override { return m_device.Writable(); }
    bool ReadAt(uint64_t at, void* buffer, size_t size) override {
        // While `failing` is set the wrapped device is not called at all, and the buffer is left
        // as it was.
        return !failing && m_device.ReadAt(at, buffer, size);
    }
    bool WriteAt(uint64_t at, const void* buffer, size_t size) override {
        return !failing && m_device.WriteAt(at, buffer, size);
    }
    bool Flush() override { return !failing && m_device.Flush(); }
    // Starts as false so that a volume can be mounted first; the test then sets it to let the
    // device fail under a working mount.
    bool failing = false;

private:
    inplace::IRangeDevice& m_device;
};

TEST_F(NtfsVolumeFiles, AnswersDamagedAndIoError) {
    const std::string image = MakeVolume("damaged.img", 32);
    Seed(image, "/Broken.txt", Bytes("broken"));
    Seed(image, "/Whole.txt", Bytes("whole"));
    // Broken.txt's MFT record loses its "FILE" signature.
    std::string info, err;
    ASSERT_EQ(Tool({"ntfsinfo", "-f", "-F", "/Broken.txt", image}, &info, &err), 0) << err;
    const size_t inodeAt = info.find("Dumping Inode ");
    ASSERT_NE(inodeAt, std::string::npos) << info;
    // "Dumping Inode " is 14 characters long, and the number follows it. It has to be taken now,
    // because the next call to Tool replaces `info`.
    const uint64_t inode = std::stoull(info.substr(inodeAt + 14));
    ASSERT_EQ(Tool({"ntfsinfo", "-f", "-m", image}, &info, &err), 0) << err;
    auto field = [&](const std::string& name) {
        const size_t at = info.find(name + ": ");
        return at == std::string::npos ? 0ull : std::stoull(info.substr(at + name.size() + 2));
    };
    // Cluster number times cluster size gives the byte where the MFT begins: cluster 4 with
    // 4096-byte clusters is byte 16384.
    const uint64_t mftAt = field("LCN of Data Attribute for FILE_MFT") * field("Cluster Size");
    const uint64_t recordSize = field("MFT Record Size");
    // A field that was not found gives 0. Going on with it would damage some other part of the
    // image and make the answers below meaningless.
    ASSERT_GT(mftAt, 0u);
    ASSERT_GT(recordSize, 0u);
    {
        std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
        // Records follow one another by number: with 1024-byte records, record 64 begins 65536
        // bytes into the MFT. This relies on the MFT being in one piece up to that record, as in a
        // volume this new.
        file.seekp(std::streamoff(mftAt + inode * recordSize));
        file.write("XXXX", 4);
    }

    Open(image, true);
    FsEntry entry;
    std::vector<uint8_t> back;
    // The folder's index still has the name, so the file is found and only its record is unusable;
    // the answer is Damaged and not NotFound.
    EXPECT_EQ(Files().Stat(P("broken.txt"), &entry), FsStatus::Damaged);
    EXPECT_EQ(Files().Read(P("Broken.txt"), 100, &back), FsStatus::Damaged);
    EXPECT_FALSE(Files().Why().empty());
    // One bad record must not spoil the rest of the volume.
    EXPECT_EQ(Files().Read(P("Whole.txt"), 100, &back), FsStatus::Ok) << Files().Why();
    Close(false);

    // The device failing underneath: IoError, not Damaged.
    volfs::CImageFileRange range;
    ASSERT_TRUE(range.Open(image, 0, std::filesystem::file_size(image), false));
    CFailingDevice device(range);
    std::string why;
    auto files = volfs::OpenVolumeFiles(device, false, &why);
    ASSERT_TRUE(files) << why;
    // Set only after mounting, so the error arises in reading a file and not in opening the
    // volume.
    device.failing = true;
    // Whole.txt was read without trouble above, so the failure can come only from the device.
    EXPECT_EQ(files->Read(P("Whole.txt"), 100, &back), FsStatus::IoError) << files->Why();
    // The backend is taken down while the device still fails, which must not bring the test down.
    files.reset();
    // Opening on a device that cannot be read gives null and no half-made object.
    EXPECT_EQ(volfs::OpenVolumeFiles(device, false, &why), nullptr);
}

}  // namespace
