// The FAT12/16/32 backend of IVolumeFiles on images made by mkfs.fat and filled by mtools:
// what it writes is read back by mtools (mdir, mtype, mattrib) byte for byte and fsck.fat finds
// nothing to say; what mtools wrote is read by it; refusals leave the image as it was; damaged
// chains answer Damaged and never hang.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CImageFileRange.h"
#include "FatTable.h"
#include "IVolumeFiles.h"
#include "writer/device/IRangeDevice.h"
#include "support/MissingTool.h"

namespace {

using volfs::FsEntry;
using volfs::FsPath;
using volfs::FsStatus;
using volfs::IVolumeFiles;

std::string Locate(const std::string& program) {
    std::string dirs = getenv("PATH") ? getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream list(dirs);
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
    return std::string();
}

// Runs a tool with an argument list; its exit code (-1: it did not run), its output in *out.
int Tool(const std::vector<std::string>& argv, std::string* out = nullptr) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    QStringList args;
    for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
    process.start(QString::fromStdString(Locate(argv[0])), args);
    if (!process.waitForStarted()) return -1;
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) return -1;
    const QByteArray output = process.readAllStandardOutput();
    if (out) *out = output.toStdString();
    if (process.exitStatus() != QProcess::NormalExit) return -1;
    if (process.exitCode() != 0)
        std::fprintf(stderr, "%s exited with %d: %s%s\n", argv[0].c_str(), process.exitCode(), output.constData(),
                     process.readAllStandardError().constData());
    return process.exitCode();
}

std::vector<uint8_t> Bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = uint8_t(random());
    return bytes;
}

std::string Sha256(const std::string& file) {
    QFile f(QString::fromStdString(file));
    if (!f.open(QIODevice::ReadOnly)) return std::string();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex().toStdString();
}

FsPath P(const std::string& text) {
    FsPath path;
    EXPECT_EQ(volfs::SplitPath(text, &path), FsStatus::Ok) << text;
    return path;
}

struct Kind {
    int bits;
    int kib;
    int clusterSectors;
    int sectorBytes = 512;
};

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
    return "FAT" + std::to_string(info.param.bits) +
           (info.param.sectorBytes == 512 ? "" : "_sectors" + std::to_string(info.param.sectorBytes));
}

class FatVolumeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdir", "mtype", "mattrib"})
            if (Locate(tool).empty()) DW_MISSING_TOOL() << tool << " is missing";
        char folder[] = "/tmp/dw-fatvol-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_dir = folder;
    }
    void TearDown() override {
        m_range.reset();
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
    }

    // A new image of `kib` KiB with the FAT of `bits`; extra: more arguments for mkfs.fat.
    std::string MakeImage(const std::string& name, int bits, int kib, int clusterSectors,
                          std::vector<std::string> extra = {}) {
        const std::string image = m_dir + "/" + name;
        std::vector<std::string> argv = {"mkfs.fat",           "-C", "-F",
                                         std::to_string(bits), "-s", std::to_string(clusterSectors)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(image);
        argv.push_back(std::to_string(kib));
        EXPECT_EQ(Tool(argv), 0);
        return image;
    }
    std::string HostFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string file = m_dir + "/" + name;
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file;
    }
    void Put(const std::string& image, const std::string& path, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(Tool({"mcopy", "-i", image, HostFile("put.bin", bytes), "::/" + path}), 0) << path;
    }
    std::unique_ptr<IVolumeFiles> Open(const std::string& image, bool writable) {
        m_range = std::make_unique<volfs::CImageFileRange>();
        const uint64_t size = std::filesystem::file_size(image);
        if (!m_range->Open(image, 0, size, writable)) return nullptr;
        std::string why;
        auto files = volfs::OpenVolumeFiles(*m_range, writable, &why);
        EXPECT_TRUE(files) << why;
        return files;
    }
    void Close(std::unique_ptr<IVolumeFiles>* files) {
        files->reset();
        m_range.reset();
    }
    // fsck.fat -n says nothing but its version and the summary line.
    void ExpectClean(const std::string& image) {
        std::string out;
        EXPECT_EQ(Tool({"fsck.fat", "-n", image}, &out), 0) << out;
        size_t lines = 0;
        for (char c : out) lines += c == '\n';
        EXPECT_EQ(lines, 2u) << out;
    }
    // Every path mdir lists below the root, folders with a '/' at their end.
    std::set<std::string> Listed(const std::string& image) {
        std::string out;
        EXPECT_EQ(Tool({"mdir", "-a", "-/", "-b", "-i", image, "::/"}, &out), 0);
        std::set<std::string> paths;
        std::stringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("::/", 0) == 0) paths.insert(line.substr(3));
        return paths;
    }
    std::string Typed(const std::string& image, const std::string& path) {
        std::string out;
        EXPECT_EQ(Tool({"mtype", "-i", image, "::/" + path}, &out), 0) << path;
        return out;
    }

    std::string m_dir;
    std::unique_ptr<volfs::CImageFileRange> m_range;
};

class FatKinds : public FatVolumeFiles, public ::testing::WithParamInterface<Kind> {};

// Nested folders and files with long and short names written, replaced, renamed across folders
// and removed; mtools reads the result byte for byte and fsck.fat finds it clean.
TEST_P(FatKinds, WritesWhatMtoolsAndFsckAccept) {
    const Kind kind = GetParam();
    const std::string image =
        MakeImage("vol.img", kind.bits, kind.kib, kind.clusterSectors, {"-S", std::to_string(kind.sectorBytes)});
    ASSERT_EQ(Tool({"mmd", "-i", image, "::/Existing"}), 0);
    const auto old = Bytes(900, 1), keep = Bytes(1500, 2);
    Put(image, "Existing/Old Name.txt", old);
    Put(image, "keep.bin", keep);

    std::map<std::string, std::vector<uint8_t>> files = {{"Existing/Old Name.txt", old}, {"keep.bin", keep}};
    std::set<std::string> folders = {"Existing"};
    auto files_ = Open(image, true);
    ASSERT_TRUE(files_);
    IVolumeFiles& fs = *files_;
    EXPECT_EQ(fs.FileSystem(), "FAT" + std::to_string(kind.bits));
    const int64_t before = int64_t(time(nullptr));

    for (const char* folder : {"Docs", "Docs/Sub Folder", "Docs/Sub Folder/deep", "Many", "ALLCAPS"}) {
        ASSERT_EQ(fs.MakeFolder(P(folder)), FsStatus::Ok) << folder << ": " << fs.Why();
        folders.insert(folder);
    }
    auto write = [&](const std::string& path, const std::vector<uint8_t>& bytes, bool createOnly,
                     const std::string& stored) {
        ASSERT_EQ(fs.Write(P(path), bytes, createOnly), FsStatus::Ok) << path << ": " << fs.Why();
        files[stored] = bytes;
    };
    write("Docs/readme.txt", Bytes(100, 3), true, "Docs/readme.txt");
    write("Docs/Sub Folder/Long file name with spaces.data", Bytes(5000, 4), true,
          "Docs/Sub Folder/Long file name with spaces.data");
    write("Docs/MiXeD.TxT", Bytes(700, 5), true, "Docs/MiXeD.TxT");
    write("UPPER.TXT", {}, true, "UPPER.TXT");
    write(
        "Docs/\xC3\xBCn\xC3\xAF"
        "c\xC3\xB6"
        "d\xC3\xA9 \xC3\xB1"
        "ame.txt",
        Bytes(1234, 6), true,
        "Docs/\xC3\xBCn\xC3\xAF"
        "c\xC3\xB6"
        "d\xC3\xA9 \xC3\xB1"
        "ame.txt");
    write("Docs/Sub Folder/deep/lower.c", Bytes(10, 7), true, "Docs/Sub Folder/deep/lower.c");
    write("ALLCAPS/a.b.c.d", Bytes(3, 8), true, "ALLCAPS/a.b.c.d");
    write("ALLCAPS/.hidden", Bytes(4, 9), true, "ALLCAPS/.hidden");

    // Replaced through another case of its name: larger, then smaller; the stored name stays.
    write("DOCS/README.TXT", Bytes(3 * 4096 + 17, 10), false, "Docs/readme.txt");
    write("docs/Readme.txt", Bytes(10, 11), false, "Docs/readme.txt");
    EXPECT_EQ(fs.Write(P("Docs/readme.txt"), Bytes(5, 12), true), FsStatus::Exists);

    // Renames: across folders, a folder up to the root, a file over another, a change of case.
    ASSERT_EQ(fs.Rename(P("docs/mixed.txt"), P("Existing/Moved Here.txt"), false), FsStatus::Ok) << fs.Why();
    files["Existing/Moved Here.txt"] = files["Docs/MiXeD.TxT"];
    files.erase("Docs/MiXeD.TxT");
    ASSERT_EQ(fs.Rename(P("Docs/Sub Folder/deep"), P("deep2"), false), FsStatus::Ok) << fs.Why();
    folders.erase("Docs/Sub Folder/deep");
    folders.insert("deep2");
    files["deep2/lower.c"] = files["Docs/Sub Folder/deep/lower.c"];
    files.erase("Docs/Sub Folder/deep/lower.c");
    EXPECT_EQ(fs.Rename(P("keep.bin"), P("Docs/readme.txt"), false), FsStatus::Exists);
    ASSERT_EQ(fs.Rename(P("keep.bin"), P("Docs/readme.txt"), true), FsStatus::Ok) << fs.Why();
    files["Docs/readme.txt"] = keep;
    files.erase("keep.bin");
    ASSERT_EQ(fs.Rename(P("UPPER.TXT"), P("upper.txt"), false), FsStatus::Ok) << fs.Why();
    files["upper.txt"] = files["UPPER.TXT"];
    files.erase("UPPER.TXT");
    ASSERT_EQ(fs.Remove(P("Existing/old name.TXT")), FsStatus::Ok) << fs.Why();
    files.erase("Existing/Old Name.txt");

    // A folder that grows past its first cluster, gets holes and has them filled again.
    for (int i = 0; i < 60; ++i) {
        const std::string path = "Many/file number " + std::to_string(i) + " with a long name.txt";
        write(path, Bytes(size_t(i * 97), uint32_t(100 + i)), true, path);
    }
    for (int i = 0; i < 60; i += 3) {
        const std::string path = "Many/file number " + std::to_string(i) + " with a long name.txt";
        ASSERT_EQ(fs.Remove(P(path)), FsStatus::Ok) << fs.Why();
        files.erase(path);
    }
    for (int i = 0; i < 10; ++i)
        write("Many/s" + std::to_string(i), Bytes(20, uint32_t(200 + i)), true, "Many/s" + std::to_string(i));
    // A folder moved below another: its ".." follows (fsck.fat checks it).
    ASSERT_EQ(fs.Rename(P("deep2"), P("Many/deep3"), false), FsStatus::Ok) << fs.Why();
    folders.erase("deep2");
    folders.insert("Many/deep3");
    files["Many/deep3/lower.c"] = files["deep2/lower.c"];
    files.erase("deep2/lower.c");
    // The root holds more entries than its first cluster (FAT32: it grows; FAT12/16: its area).
    for (int i = 0; i < 8; ++i) {
        const std::string path = "Root file " + std::to_string(i) + " with a long name.bin";
        write(path, Bytes(size_t(300 + i), uint32_t(300 + i)), true, path);
    }
    // An empty folder removed.
    ASSERT_EQ(fs.MakeFolder(P("Docs/gone")), FsStatus::Ok);
    ASSERT_EQ(fs.Remove(P("Docs/Gone")), FsStatus::Ok) << fs.Why();

    const std::string flagged =
        "Docs/\xC3\xBCn\xC3\xAF"
        "c\xC3\xB6"
        "d\xC3\xA9 \xC3\xB1"
        "ame.txt";
    ASSERT_EQ(fs.SetFlags(P(flagged), true, true, false), FsStatus::Ok) << fs.Why();
    FsEntry entry;
    ASSERT_EQ(fs.Stat(P(flagged), &entry), FsStatus::Ok);
    EXPECT_TRUE(entry.readOnly);
    EXPECT_TRUE(entry.hidden);
    EXPECT_FALSE(entry.system);
    ASSERT_TRUE(fs.Flush()) << fs.Why();
    uint64_t total = 0, used = 0;
    ASSERT_EQ(fs.Usage(&total, &used), FsStatus::Ok);
    EXPECT_GT(used, 0u);
    EXPECT_LT(used, total);
    Close(&files_);

    ExpectClean(image);
    std::set<std::string> expected;
    for (const auto& [path, bytes] : files) expected.insert(path);
    for (const auto& folder : folders) expected.insert(folder + "/");
    EXPECT_EQ(Listed(image), expected);
    for (const auto& [path, bytes] : files)
        EXPECT_EQ(Typed(image, path), std::string(bytes.begin(), bytes.end())) << path;
    std::string attributes;
    ASSERT_EQ(Tool({"mattrib", "-i", image, "::/" + flagged}, &attributes), 0);
    EXPECT_NE(attributes.find("HR"), std::string::npos) << attributes;

    // Read back by the backend itself, opened for reading.
    auto reader = Open(image, false);
    ASSERT_TRUE(reader);
    for (const auto& [path, bytes] : files) {
        std::vector<uint8_t> read;
        ASSERT_EQ(reader->Read(P(path), UINT64_MAX, &read), FsStatus::Ok) << path << ": " << reader->Why();
        EXPECT_EQ(read, bytes) << path;
        ASSERT_EQ(reader->Stat(P(path), &entry), FsStatus::Ok);
        EXPECT_EQ(entry.name, path.substr(path.rfind('/') + 1));
        EXPECT_EQ(entry.size, bytes.size());
        EXPECT_FALSE(entry.folder);
        if (path != "Docs/readme.txt") {  // keep.bin's, as mtools wrote it
            EXPECT_GE(entry.modified, before - 2) << path;
            EXPECT_LE(entry.modified, int64_t(time(nullptr)) + 2) << path;
        }
    }
    std::vector<FsEntry> listed;
    ASSERT_EQ(reader->List(P("Many"), &listed), FsStatus::Ok);
    EXPECT_EQ(listed.size(), 60u - 20u + 10u + 1u);
    ASSERT_EQ(reader->Stat(P("Many/Deep3"), &entry), FsStatus::Ok);
    EXPECT_TRUE(entry.folder);
    EXPECT_EQ(entry.name, "deep3");
}

INSTANTIATE_TEST_SUITE_P(Fat, FatKinds,
                         ::testing::Values(Kind{12, 2048, 1}, Kind{16, 16384, 2}, Kind{32, 40960, 1},
                                           Kind{32, 409600, 1, 4096}),
                         KindName);

// The folders and files of a boot partition as written here: a name that fits 8.3 has it as its
// short name, upper case, with the case flags where its base and extension are each in one case
// and a long name only where a part mixes cases; an alias only for a name that does not fit.
TEST_F(FatVolumeFiles, NamesThatFit83AreTheirOwnShortNames) {
    const std::string image = MakeImage("boot.img", 32, 40960, 1);
    struct Case {
        const char* path;
        bool folder;
        const char* shown;     // the short entry as mdir shows it
        const char* longName;  // "": none
    };
    const Case cases[] = {
        {"EFI", true, "EFI", ""},
        {"EFI/Microsoft", true, "MICROS~1", "Microsoft"},
        {"EFI/Microsoft/Boot", true, "BOOT", "Boot"},
        {"EFI/Microsoft/Boot/en-US", true, "EN-US", "en-US"},
        {"EFI/Microsoft/Boot/BCD", false, "BCD", ""},
        {"EFI/Microsoft/Boot/bootmgfw.efi", false, "bootmgfw efi", ""},
        {"EFI/Microsoft/Boot/BOOTSTAT.dat", false, "BOOTSTAT dat", ""},
        {"EFI/Microsoft/Boot/Memtest.EFI", false, "MEMTEST  EFI", "Memtest.EFI"},
    };
    {
        auto fs = Open(image, true);
        ASSERT_TRUE(fs);
        for (const Case& c : cases)
            ASSERT_EQ(c.folder ? fs->MakeFolder(P(c.path)) : fs->Write(P(c.path), Bytes(40, 70), true), FsStatus::Ok)
                << c.path << ": " << fs->Why();
        ASSERT_TRUE(fs->Flush()) << fs->Why();
        Close(&fs);
    }
    ExpectClean(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = c.path, parent = path.substr(0, path.rfind('/') + 1);
        std::string out;
        ASSERT_EQ(Tool({"mdir", "-i", image, "::/" + parent}, &out), 0);
        bool found = false;
        std::stringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.size() < 12 || line.compare(0, std::strlen(c.shown), c.shown) != 0 ||
                line.find_first_not_of(' ', std::strlen(c.shown)) < 12)
                continue;
            found = true;
            while (!line.empty() && line.back() == ' ') line.pop_back();
            const size_t time = line.find(':', 12);
            ASSERT_NE(time, std::string::npos) << line;
            const size_t name = line.find_first_not_of(' ', time + 3);
            EXPECT_EQ(name == std::string::npos ? std::string() : line.substr(name), c.longName) << line;
        }
        EXPECT_TRUE(found) << out;
    }
}

// Long names, NT case flags and short names as mtools wrote them, found in any case.
TEST_P(FatKinds, ReadsWhatMtoolsWrote) {
    const Kind kind = GetParam();
    const std::string image = MakeImage("read.img", kind.bits, kind.kib, kind.clusterSectors,
                                        {"-n", "MYDISK", "-S", std::to_string(kind.sectorBytes)});
    ASSERT_EQ(Tool({"mmd", "-i", image, "::/A Folder"}), 0);
    ASSERT_EQ(Tool({"mmd", "-i", image, "::/A Folder/Nested"}), 0);
    const auto one = Bytes(4000, 21), two = Bytes(1, 22), three = Bytes(33333, 23);
    Put(image, "readme.txt", one);
    Put(image, "Mixed Case Name.TXT", two);
    Put(image, "A Folder/Nested/\xC3\xA9t\xC3\xA9.bin", three);
    Put(image, "A Folder/SHORT.TXT", {});

    auto fs = Open(image, false);
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->FileSystem(), "FAT" + std::to_string(kind.bits));
    EXPECT_EQ(fs->Label(), "MYDISK");
    std::vector<FsEntry> root;
    ASSERT_EQ(fs->List({}, &root), FsStatus::Ok) << fs->Why();
    std::set<std::string> names;
    for (const FsEntry& e : root) names.insert(e.name + (e.folder ? "/" : ""));
    EXPECT_EQ(names, (std::set<std::string>{"readme.txt", "Mixed Case Name.TXT", "A Folder/"}));

    std::vector<uint8_t> read;
    ASSERT_EQ(fs->Read(P("README.TXT"), UINT64_MAX, &read), FsStatus::Ok);
    EXPECT_EQ(read, one);
    ASSERT_EQ(fs->Read(P("mixed case name.txt"), UINT64_MAX, &read), FsStatus::Ok);
    EXPECT_EQ(read, two);
    FsEntry entry;
    ASSERT_EQ(fs->Stat(P("MIXEDC~1.TXT"), &entry), FsStatus::Ok);  // its short name
    EXPECT_EQ(entry.name, "Mixed Case Name.TXT");
    EXPECT_EQ(entry.size, 1u);
    ASSERT_EQ(fs->Read(P("a folder/NESTED/\xC3\x89T\xC3\x89.BIN"), UINT64_MAX, &read), FsStatus::Ok) << fs->Why();
    EXPECT_EQ(read, three);
    ASSERT_EQ(fs->Stat(P("a folder/short.txt"), &entry), FsStatus::Ok);
    EXPECT_EQ(entry.name, "SHORT.TXT");
    EXPECT_EQ(entry.size, 0u);
    EXPECT_GT(entry.modified, int64_t(time(nullptr)) - 2 * 86400);  // local time read as UTC
    ASSERT_EQ(fs->Stat({}, &entry), FsStatus::Ok);
    EXPECT_TRUE(entry.folder);
    EXPECT_EQ(fs->Read(P("readme.txt"), 3999, &read), FsStatus::TooLarge);
    uint64_t total = 0, used = 0;
    ASSERT_EQ(fs->Usage(&total, &used), FsStatus::Ok);
    EXPECT_GE(used, 4000u + 33333u);
    EXPECT_LE(total, uint64_t(kind.kib) * 1024);
}

TEST_F(FatVolumeFiles, RefusesWhatItMayNot) {
    FsPath path;
    EXPECT_EQ(volfs::SplitPath("a/../b", &path), FsStatus::BadName);
    EXPECT_EQ(volfs::SplitPath("CON", &path), FsStatus::BadName);
    EXPECT_EQ(volfs::SplitPath("dir/con.txt", &path), FsStatus::BadName);
    EXPECT_EQ(volfs::SplitPath(std::string(256, 'x'), &path), FsStatus::BadName);
    EXPECT_EQ(volfs::SplitPath(std::string(255, 'x'), &path), FsStatus::Ok);

    const std::string image = MakeImage("refuse.img", 16, 16384, 4);
    ASSERT_EQ(Tool({"mmd", "-i", image, "::/Full Folder"}), 0);
    Put(image, "Full Folder/inside.txt", Bytes(10, 31));
    Put(image, "file.txt", Bytes(10, 32));
    {
        const std::string sha = Sha256(image);
        auto fs = Open(image, false);
        ASSERT_TRUE(fs);
        EXPECT_EQ(fs->Write(P("new.txt"), {}, true), FsStatus::Refused);
        EXPECT_EQ(fs->MakeFolder(P("new")), FsStatus::Refused);
        EXPECT_EQ(fs->Remove(P("file.txt")), FsStatus::Refused);
        EXPECT_EQ(fs->Rename(P("file.txt"), P("other.txt"), false), FsStatus::Refused);
        EXPECT_EQ(fs->SetFlags(P("file.txt"), true, false, false), FsStatus::Refused);
        EXPECT_TRUE(fs->Flush());
        Close(&fs);
        EXPECT_EQ(Sha256(image), sha);
    }
    auto fs = Open(image, true);
    ASSERT_TRUE(fs);
    // The root is not changed.
    EXPECT_EQ(fs->Write({}, {}, false), FsStatus::Refused);
    EXPECT_EQ(fs->Remove({}), FsStatus::Refused);
    EXPECT_EQ(fs->Rename({}, P("x"), false), FsStatus::Refused);
    EXPECT_EQ(fs->SetFlags({}, false, true, false), FsStatus::Refused);
    // Names.
    EXPECT_EQ(fs->Write({"a:b"}, {}, true), FsStatus::BadName);
    EXPECT_EQ(fs->MakeFolder({"NUL"}), FsStatus::BadName);
    EXPECT_EQ(fs->Write({"trailing."}, {}, true), FsStatus::BadName);
    // Exists, NotEmpty, IsFolder, NotFolder, NotFound, PathNotFound.
    EXPECT_EQ(fs->Write(P("FILE.TXT"), {}, true), FsStatus::Exists);
    EXPECT_EQ(fs->MakeFolder(P("full folder")), FsStatus::Exists);
    EXPECT_EQ(fs->MakeFolder(P("file.txt")), FsStatus::Exists);
    EXPECT_EQ(fs->Rename(P("file.txt"), P("Full Folder/Inside.TXT"), false), FsStatus::Exists);
    EXPECT_EQ(fs->Remove(P("Full Folder")), FsStatus::NotEmpty);
    EXPECT_EQ(fs->Write(P("Full Folder"), {}, false), FsStatus::IsFolder);
    std::vector<uint8_t> read;
    EXPECT_EQ(fs->Read(P("Full Folder"), UINT64_MAX, &read), FsStatus::IsFolder);
    EXPECT_EQ(fs->Rename(P("file.txt"), P("Full Folder"), true), FsStatus::IsFolder);
    std::vector<FsEntry> entries;
    EXPECT_EQ(fs->List(P("file.txt"), &entries), FsStatus::NotFolder);
    EXPECT_EQ(fs->List(P("nothing"), &entries), FsStatus::NotFound);
    EXPECT_EQ(fs->Remove(P("nothing.txt")), FsStatus::NotFound);
    EXPECT_EQ(fs->Write(P("nothing/x.txt"), {}, true), FsStatus::PathNotFound);
    EXPECT_EQ(fs->Write(P("file.txt/x.txt"), {}, true), FsStatus::PathNotFound);
    FsEntry entry;
    EXPECT_EQ(fs->Stat(P("nothing/x.txt"), &entry), FsStatus::PathNotFound);
    EXPECT_EQ(fs->Stat(P("Full Folder/nothing.txt"), &entry), FsStatus::NotFound);
    // A folder does not move below itself.
    ASSERT_EQ(fs->MakeFolder(P("Full Folder/Below")), FsStatus::Ok);
    EXPECT_EQ(fs->Rename(P("Full Folder"), P("Full Folder/Below/Again"), false), FsStatus::Refused);
    EXPECT_EQ(fs->Rename(P("Full Folder"), P("Full Folder/Again"), false), FsStatus::Refused);
    ASSERT_TRUE(fs->Flush());
    Close(&fs);
    ExpectClean(image);
}

// No room: Full, and the image is as it was, byte for byte.
TEST_F(FatVolumeFiles, FullChangesNothing) {
    const std::string image = MakeImage("full.img", 12, 1024, 1, {"-r", "16"});
    Put(image, "big.bin", Bytes(700 * 1024, 41));
    ASSERT_EQ(Tool({"mmd", "-i", image, "::/Sub"}), 0);
    const std::string sha = Sha256(image);
    {
        auto fs = Open(image, true);
        ASSERT_TRUE(fs);
        uint64_t total = 0, used = 0;
        ASSERT_EQ(fs->Usage(&total, &used), FsStatus::Ok);
        const size_t more = size_t(total - used) + 1;
        EXPECT_EQ(fs->Write(P("Sub/too big.bin"), Bytes(more, 42), true), FsStatus::Full) << fs->Why();
        EXPECT_EQ(fs->Write(P("big.bin"), Bytes(size_t(total - used) + 1, 43), false), FsStatus::Full);
        EXPECT_TRUE(fs->Flush());
        Close(&fs);
    }
    EXPECT_EQ(Sha256(image), sha);
    ExpectClean(image);

    // The FAT12 root area of 16 entries: filled, then Full with nothing changed.
    auto fs = Open(image, true);
    ASSERT_TRUE(fs);
    int written = 0;
    FsStatus status = FsStatus::Ok;
    for (; written < 20; ++written) {
        status = fs->Write(P("A long name number " + std::to_string(written)), Bytes(10, uint32_t(written)), true);
        if (status != FsStatus::Ok) break;
    }
    EXPECT_EQ(status, FsStatus::Full);
    EXPECT_GT(written, 2);
    ASSERT_TRUE(fs->Flush());
    Close(&fs);
    ExpectClean(image);
    const std::string filled = Sha256(image);
    fs = Open(image, true);
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->Write(P("A long name number 99"), Bytes(10, 99), true), FsStatus::Full);
    EXPECT_EQ(fs->MakeFolder(P("another folder")), FsStatus::Full);
    ASSERT_TRUE(fs->Flush());
    Close(&fs);
    EXPECT_EQ(Sha256(image), filled);
    // A subfolder grows instead.
    fs = Open(image, true);
    ASSERT_TRUE(fs);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(fs->Write(P("Sub/A long name number " + std::to_string(i)), Bytes(10, uint32_t(i)), true),
                  FsStatus::Ok)
            << fs->Why();
    ASSERT_TRUE(fs->Flush());
    Close(&fs);
    ExpectClean(image);
}

// Little-endian fields of an image file.
struct ImageBytes {
    std::fstream file;
    explicit ImageBytes(const std::string& image) : file(image, std::ios::in | std::ios::out | std::ios::binary) {}
    uint32_t Get(uint64_t at, int size) {
        uint8_t b[4] = {};
        file.seekg(std::streamoff(at));
        file.read(reinterpret_cast<char*>(b), size);
        uint32_t v = 0;
        for (int i = size - 1; i >= 0; --i) v = v << 8 | b[i];
        return v;
    }
    void Set(uint64_t at, int size, uint32_t v) {
        uint8_t b[4];
        for (int i = 0; i < size; ++i) b[i] = uint8_t(v >> (8 * i));
        file.seekp(std::streamoff(at));
        file.write(reinterpret_cast<const char*>(b), size);
        file.flush();
    }
};

// A file's chain that loops, a folder's that loops, the FAT32 root's that loops: Damaged.
TEST_F(FatVolumeFiles, DamagedChainsAnswerDamaged) {
    for (int bits : {16, 32}) {
        const std::string image =
            MakeImage("damaged" + std::to_string(bits) + ".img", bits, bits == 16 ? 16384 : 40960, 1);
        Put(image, "loop.bin", Bytes(3000, 51));
        ASSERT_EQ(Tool({"mmd", "-i", image, "::/Dir"}), 0);
        Put(image, "Dir/x.txt", Bytes(10, 52));
        Put(image, "far.bin", Bytes(1000, 53));
        // Where the entries lie: the root area (FAT16) or the root's first cluster (FAT32).
        ImageBytes bytes(image);
        const uint32_t sector = bytes.Get(11, 2), clusterSectors = bytes.Get(13, 1), reserved = bytes.Get(14, 2);
        const uint32_t fats = bytes.Get(16, 1), rootEntries = bytes.Get(17, 2);
        const uint32_t fatSectors = bits == 32 ? bytes.Get(36, 4) : bytes.Get(22, 2);
        const uint64_t fatAt = uint64_t(reserved) * sector, rootAt = fatAt + uint64_t(fats) * fatSectors * sector;
        const uint64_t dataAt = rootAt + uint64_t(rootEntries) * 32;
        const uint32_t rootCluster = bits == 32 ? bytes.Get(44, 4) : 0;
        auto clusterAt = [&](uint32_t c) { return dataAt + uint64_t(c - 2) * clusterSectors * sector; };
        const uint64_t entriesAt = bits == 32 ? clusterAt(rootCluster) : rootAt;
        std::map<std::string, uint32_t> first;
        for (int slot = 0; slot < 16; ++slot) {
            std::string name(11, ' ');
            bytes.file.seekg(std::streamoff(entriesAt + slot * 32));
            bytes.file.read(&name[0], 11);
            const uint32_t attributes = bytes.Get(entriesAt + slot * 32 + 11, 1);
            if (attributes == 0x0F) continue;
            first[name] = bytes.Get(entriesAt + slot * 32 + 26, 2) |
                          (bits == 32 ? bytes.Get(entriesAt + slot * 32 + 20, 2) << 16 : 0);
        }
        ASSERT_TRUE(first.count("LOOP    BIN") && first.count("DIR        ") && first.count("FAR     BIN"));
        const int width = bits / 8;
        auto setFat = [&](uint32_t cluster, uint32_t value) {
            for (uint32_t copy = 0; copy < fats; ++copy)
                bytes.Set(fatAt + uint64_t(copy) * fatSectors * sector + uint64_t(cluster) * width, width, value);
        };
        const uint32_t loop = first["LOOP    BIN"];
        setFat(loop + 2, loop);                              // the file's third cluster leads back to its first
        setFat(first["DIR        "], first["DIR        "]);  // the folder's only cluster leads to itself
        setFat(first["FAR     BIN"], bits == 32 ? 0x0FFFFFF0 : 0xFFF0);  // a reserved value, not the end
        bytes.file.close();

        auto fs = Open(image, true);
        ASSERT_TRUE(fs);
        std::vector<uint8_t> read;
        std::vector<FsEntry> entries;
        FsEntry entry;
        EXPECT_EQ(fs->Read(P("loop.bin"), UINT64_MAX, &read), FsStatus::Damaged);
        EXPECT_EQ(fs->Remove(P("loop.bin")), FsStatus::Damaged);
        EXPECT_EQ(fs->Write(P("loop.bin"), Bytes(10, 54), false), FsStatus::Damaged);
        EXPECT_EQ(fs->List(P("Dir"), &entries), FsStatus::Damaged);
        EXPECT_EQ(fs->Stat(P("Dir/x.txt"), &entry), FsStatus::Damaged);
        EXPECT_EQ(fs->Write(P("Dir/y.txt"), Bytes(10, 55), true), FsStatus::Damaged);
        EXPECT_EQ(fs->Read(P("far.bin"), UINT64_MAX, &read), FsStatus::Damaged);
        EXPECT_FALSE(fs->Why().empty());
        ASSERT_EQ(fs->Stat(P("loop.bin"), &entry), FsStatus::Ok);  // the entry itself reads
        EXPECT_EQ(entry.size, 3000u);
        Close(&fs);
        if (bits == 32) {
            ImageBytes again(image);
            for (uint32_t copy = 0; copy < fats; ++copy)
                again.Set(fatAt + uint64_t(copy) * fatSectors * sector + uint64_t(rootCluster) * 4, 4, rootCluster);
            again.file.close();
            fs = Open(image, false);
            ASSERT_TRUE(fs);
            EXPECT_EQ(fs->List({}, &entries), FsStatus::Damaged);
            EXPECT_EQ(fs->Stat(P("loop.bin"), &entry), FsStatus::Damaged);
            Close(&fs);
        }
    }
}

// Counts what is read through it.
class CCountingDevice : public inplace::IRangeDevice {
public:
    explicit CCountingDevice(inplace::IRangeDevice& inner) : m_inner(inner) {}
    uint64_t Length() const override { return m_inner.Length(); }
    uint32_t SectorSize() const override { return m_inner.SectorSize(); }
    bool Writable() const override { return m_inner.Writable(); }
    bool ReadAt(uint64_t at, void* buffer, size_t size) override {
        read += size;
        return m_inner.ReadAt(at, buffer, size);
    }
    bool WriteAt(uint64_t at, const void* buffer, size_t size) override { return m_inner.WriteAt(at, buffer, size); }
    bool Flush() override { return m_inner.Flush(); }
    uint64_t read = 0;

private:
    inplace::IRangeDevice& m_inner;
};

// Opening a volume and reaching a file reads the boot sector, the folders on the way and the
// pages of the table its chain lies in, not the whole table.
TEST_F(FatVolumeFiles, ReadsOnlyWhatItNeeds) {
    const std::string image = m_dir + "/large.img";
    ASSERT_EQ(Tool({"truncate", "-s", "4G", image}), 0);
    ASSERT_EQ(Tool({"mkfs.fat", "-F", "32", "-s", "1", image}), 0);  // a table of 32 MiB
    ASSERT_EQ(Tool({"mmd", "-i", image, "::/Folder"}), 0);
    const auto bytes = Bytes(10000, 61);
    Put(image, "Folder/file.bin", bytes);
    Put(image, "Folder/other.bin", Bytes(70000, 63));
    volfs::CImageFileRange range;
    ASSERT_TRUE(range.Open(image, 0, std::filesystem::file_size(image), true));
    CCountingDevice counting(range);
    std::string why;
    auto fs = volfs::OpenVolumeFiles(counting, true, &why);
    ASSERT_TRUE(fs) << why;
    std::vector<uint8_t> read;
    ASSERT_EQ(fs->Read(P("folder/FILE.BIN"), UINT64_MAX, &read), FsStatus::Ok) << fs->Why();
    EXPECT_EQ(read, bytes);
    // A removal frees without counting: FSInfo's free count moves by what was freed, once.
    ASSERT_EQ(fs->Remove(P("Folder/Other.bin")), FsStatus::Ok) << fs->Why();
    ASSERT_TRUE(fs->Flush());
    ASSERT_TRUE(fs->Flush());
    EXPECT_LT(counting.read, uint64_t(1) << 20);
    ExpectClean(image);
    // The first change counts the free clusters: the table is read once, in pages.
    ASSERT_EQ(fs->Write(P("Folder/file.bin"), Bytes(20000, 62), false), FsStatus::Ok) << fs->Why();
    uint64_t total = 0, used = 0;
    ASSERT_EQ(fs->Usage(&total, &used), FsStatus::Ok);
    ASSERT_TRUE(fs->Flush());
    fs.reset();
    ExpectClean(image);
}

// A boot sector that does not describe a FAT volume inside the device is not opened.
TEST_F(FatVolumeFiles, RefusesBootSectorsThatDoNotFit) {
    const std::string image = MakeImage("boot.img", 16, 16384, 1);
    {
        ImageBytes bytes(image);
        bytes.Set(19, 2, 0);
        bytes.Set(32, 4, 0x7FFFFFFF);  // more sectors than the image holds
    }
    volfs::CImageFileRange range;
    ASSERT_TRUE(range.Open(image, 0, std::filesystem::file_size(image), false));
    std::string why;
    EXPECT_FALSE(volfs::OpenVolumeFiles(range, false, &why));
    EXPECT_FALSE(why.empty());
}

// The table's search for free clusters begins at the first free one once they are counted (the
// clusters before it are not looked at one by one at every Take), and takes what is freed below
// it before the first Take as a search from the table's start would.
TEST(FatTable, TakesTheFirstFreeClustersAsASearchFromTheStartWould) {
    class CMemory : public inplace::IRangeDevice {
    public:
        std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * 1024, 0);
        uint64_t Length() const override { return bytes.size(); }
        uint32_t SectorSize() const override { return 512; }
        bool Writable() const override { return true; }
        bool ReadAt(uint64_t at, void* buffer, size_t size) override {
            if (at + size > bytes.size()) return false;
            std::memcpy(buffer, bytes.data() + at, size);
            return true;
        }
        bool WriteAt(uint64_t, const void*, size_t) override { return false; }
        bool Flush() override { return true; }
    };
    copyfiles::FatLayout layout;
    layout.bits = 32;
    layout.clusters = 10000;  // 2..10001, the table in the device's first bytes
    layout.fats = 1;
    layout.fatBytes = 4 * 10002;
    struct Case {
        const char* what;
        std::vector<uint32_t> freed;  // after the count, before the Take
        uint32_t count;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
    };
    const Case cases[] = {
        {"none freed", {}, 3, {{5001, 3}}},
        {"two freed below the first free", {4000, 100}, 3, {{100, 1}, {4000, 1}, {5001, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemory device;
        for (uint32_t cluster = 2; cluster <= 5000; ++cluster)  // in use: each ends its chain
            std::memcpy(device.bytes.data() + 4 * cluster, "\xFF\xFF\xFF\x0F", 4);
        copyfiles::CFatTable table(device, layout);
        uint32_t free = 0;
        ASSERT_TRUE(table.CountFree(&free));
        EXPECT_EQ(free, 5001u);
        for (uint32_t cluster : c.freed) ASSERT_TRUE(table.Set(cluster, 0));
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        ASSERT_TRUE(table.Take(c.count, 0, &runs));
        EXPECT_EQ(runs, c.runs);
        ASSERT_TRUE(table.Take(1, 0, &runs));
        EXPECT_EQ(runs, (std::vector<std::pair<uint32_t, uint32_t>>{{c.runs.back().first + c.runs.back().second, 1}}))
            << "the next Take goes on after the last cluster taken";
    }
}

}  // namespace
