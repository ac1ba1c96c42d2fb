// Disk images and the device model for the conversion tests.
#include "ImageFixture.h"

#include <filesystem>
#include <fstream>

#include "VolumeTree.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "DiskStyleConversion.h"
#include "Module.h"
#include "platform/HiveFile.h"
#include "platform/DiskTable.h"

namespace {

// Without DW_DIST the result is empty, and the module folder set from it becomes "/bin".
std::string Dist() {
    const char* dist = std::getenv("DW_DIST");
    return dist ? dist : "";
}

}  // namespace

void ImageFixture::SetUp() {
    // A writable array, because mkdtemp replaces the X characters in place. If it fails, the
    // assertion leaves SetUp with m_dir still empty, and TearDown then removes nothing.
    char tmpl[] = "/tmp/dw-convert-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    ::mkdir((m_dir + "/disks").c_str(), 0755);
    platform::SetDisksFolder(m_dir + "/disks");
    MomSetModuleFolder(Dist() + "/bin");
    SetConversionWaits(ConversionWaits::None());
}

void ImageFixture::TearDown() {
    // DW_KEEP_FIXTURES keeps the folder for inspection whatever its value, even an empty one.
    if (!m_dir.empty() && !std::getenv("DW_KEEP_FIXTURES")) Run({"rm", "-rf", m_dir});
}

// Starts the program directly, without a shell, so spaces and special characters in an argument
// need no quoting. A program that cannot be started gives false and leaves *out alone.
bool ImageFixture::Run(const std::vector<std::string>& argv, std::string* out, const std::string& input) {
    QProcess process;
    QStringList args;
    for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
    process.start(QString::fromStdString(argv[0]), args);
    if (!process.waitForStarted()) return false;
    if (!input.empty()) process.write(input.data(), static_cast<qint64>(input.size()));
    // Closing the channel gives the tool its end of input. Without it a tool that reads standard
    // input, as sfdisk does for its script, would keep waiting.
    process.closeWriteChannel();
    process.waitForFinished(120000);
    // Filled before the exit code is looked at, so a failed tool's output reaches the caller too.
    if (out) *out = process.readAllStandardOutput().toStdString();
    const QByteArray err = process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), err.constData());
        return false;
    }
    return true;
}

// PATH is searched first, then the two sbin folders, where partitioning tools are usually
// installed.
bool ImageFixture::HaveTool(const char* name) {
    return !QStandardPaths::findExecutable(name).isEmpty() ||
           !QStandardPaths::findExecutable(name, {"/sbin", "/usr/sbin"}).isEmpty();
}

// When sfdisk fails, for instance on an image without a table, the result is an empty Table. Keys
// absent from the JSON become empty strings, zero or false.
Table ImageFixture::ReadTable(const std::string& image) {
    Table table;
    std::string json;
    if (!Run({"sfdisk", "--json", image}, &json)) return table;
    const QJsonObject root =
        QJsonDocument::fromJson(QByteArray::fromStdString(json)).object()["partitiontable"].toObject();
    table.label = root["label"].toString().toStdString();
    table.id = root["id"].toString().toStdString();
    for (const QJsonValue& v : root["partitions"].toArray()) {
        const QJsonObject p = v.toObject();
        // JSON numbers are doubles here. They are exact up to 2^53, far above any sector number in
        // these tests, while an int would end at 2^31.
        table.partitions.push_back({static_cast<uint64_t>(p["start"].toDouble()),
                                    static_cast<uint64_t>(p["size"].toDouble()), p["type"].toString().toStdString(),
                                    p["bootable"].toBool(), p["uuid"].toString().toStdString(),
                                    p["attrs"].toString().toStdString()});
    }
    return table;
}

// Writes the disk table anew, which drops disks added before, so this call comes ahead of AddDisk.
// It also sets m_image, the file that the other methods work on.
std::string ImageFixture::MakeDisk(uint64_t bytes, uint32_t sectorSize) {
    m_image = m_dir + "/disks/disk0.img";
    int fd = ::open(m_image.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
    EXPECT_GE(fd, 0);
    // Only the length is set, so the image is one hole that reads as zeros and takes almost no
    // space.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
    ::close(fd);
    std::ofstream table(m_dir + "/disks/disks.ini");
    table << "[Disk0]\nImage=disk0.img\nSectorSize=" << sectorSize << "\n";
    // The text must be on disk before the reload reads it.
    table.close();
    platform::ReloadDiskTable();
    return m_image;
}

std::string ImageFixture::AddDisk(int number, uint64_t bytes, uint32_t sectorSize) {
    const std::string name = "disk" + std::to_string(number) + ".img";
    const std::string path = m_dir + "/disks/" + name;
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
    ::close(fd);
    // Opened for appending, so the sections of the earlier disks stay.
    std::ofstream table(m_dir + "/disks/disks.ini", std::ios::app);
    table << "[Disk" << number << "]\nImage=" << name << "\nSectorSize=" << sectorSize << "\n";
    table.close();
    platform::ReloadDiskTable();
    return path;
}

// The name comes from m_image, so MakeDisk must have run. A second call replaces the earlier text.
void ImageFixture::WriteSidecar(const std::string& text) {
    std::ofstream sidecar(m_image + ".ini");
    sidecar << text;
    sidecar.close();
    platform::ReloadDiskTable();
}

// Builds the files as a folder tree and then pushes the tree into the volume, so the file system
// must already exist in that range.
void ImageFixture::PutWindowsBootFiles(uint64_t offset, uint64_t length) {
    const std::string tree = m_dir + "/windows-tree";
    for (const char* file : {"Windows/Boot/EFI/bootmgfw.efi", "Windows/Boot/PCAT/bootmgr"}) {
        const std::string path = tree + "/" + file;
        std::filesystem::create_directories(path.substr(0, path.rfind('/')));
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is pushed.
        std::ofstream(path) << "content of " << file;
    }
    // The registry a conversion reads is a hive, with the MountedDevices key a conversion to MBR
    // rewrites (no value in it).
    std::filesystem::create_directories(tree + "/Windows/System32/config");
    const std::string hive = tree + "/Windows/System32/config/SYSTEM";
    ASSERT_EQ(platform::HiveFile::CreateEmpty(hive, "ROOT", true), ERROR_SUCCESS);
    {
        // The hive object is destroyed at the end of this block, before the tree is copied into
        // the image.
        DWORD error = ERROR_SUCCESS;
        std::unique_ptr<platform::HiveFile> file = platform::HiveFile::Open(hive, true, &error);
        ASSERT_TRUE(file);
        ASSERT_EQ(file->CreateKey("MountedDevices"), ERROR_SUCCESS);
        ASSERT_EQ(file->Commit(), ERROR_SUCCESS);
    }
    // ntdll.dll, whose version (10.0, x64) chooses the BIOS store's template.
    std::vector<char> pe(64 + 264 + 64, 0);
    // Stores the low byte first, as PE files do: 0x8664 becomes 64 86.
    const auto put16 = [&pe](size_t at, uint16_t v) { pe[at] = char(v & 0xFF), pe[at + 1] = char(v >> 8); };
    put16(0, 0x5A4D);  // "MZ"
    // One byte is enough for 64. The other three bytes of this field stay zero.
    pe[0x3C] = 64;     // where the PE header is
    std::memcpy(&pe[64], "PE\0\0", 4);
    put16(64 + 4, 0x8664);  // x64
    put16(64 + 22, 0x22);   // executable, large addresses
    put16(64 + 24, 0x20B);  // PE32+
    // The optional header starts at 64 + 24, so this is its offset 40, the major version. The
    // minor version behind it stays zero.
    put16(64 + 64, 10);     // operating system version 10.0
    // The subsystem field, offset 68 of the optional header; 1 means native.
    put16(64 + 92, 1);
    std::ofstream(tree + "/Windows/System32/ntdll.dll", std::ios::binary).write(pe.data(), std::streamsize(pe.size()));
    std::string why;
    ASSERT_TRUE(dwtest::PushTree(tree, m_image, offset, length, &why)) << why;
    std::filesystem::remove_all(tree);
}

void ImageFixture::MakeFileSystem(const std::string& kind, uint64_t offset, uint64_t length, uint32_t sectorSize,
                                  int64_t hiddenSectors) {
    const std::string part = m_dir + "/part.img";
    int fd = ::open(part.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
    ::close(fd);
    // The default is the range's first sector: offset 1048576 gives 2048 with 512-byte sectors and
    // 256 with 4096-byte ones.
    const std::string hidden = std::to_string(hiddenSectors >= 0 ? uint64_t(hiddenSectors) : offset / sectorSize);
    std::vector<std::string> mkfs;
    // Plain "fat" leaves the FAT width to mkfs.fat. The other two pass their last digits ("fat32"
    // gives 32) and use one sector per cluster, which gives a small volume as many clusters as
    // possible. An unknown kind ends up as ext4.
    if (kind == "fat")
        mkfs = {"mkfs.fat", "-S", std::to_string(sectorSize), "-h", hidden, part};
    else if (kind == "fat16" || kind == "fat32")
        mkfs = {"mkfs.fat", "-F", kind.substr(3), "-s", "1", "-S", std::to_string(sectorSize), "-h", hidden, part};
    else if (kind == "ntfs")
        mkfs = {"mkntfs", "-F", "-Q", "-q", "-s", std::to_string(sectorSize), "-p", hidden, part};
    else
        mkfs = {"mkfs.ext4", "-q", "-F", part};
    ASSERT_TRUE(Run(mkfs));
    // notrunc keeps the image behind the range, and seek_bytes makes the seek count bytes instead
    // of 1 MiB blocks. sparse skips blocks of zeros without writing them, so older data in the
    // range would remain there: use a range that is still empty.
    ASSERT_TRUE(Run({"dd", "if=" + part, "of=" + m_image, "bs=1M", "conv=notrunc,sparse", "oflag=seek_bytes",
                     "seek=" + std::to_string(offset), "status=none"}));
    ::unlink(part.c_str());
}

void ImageFixture::FillPattern(uint64_t offset, uint64_t length, uint8_t seed) {
    int fd = ::open(m_image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> block(64 * 1024);
    // The term i >> 9 makes sectors differ. 131 * 512 is a multiple of 256, so without it each
    // sector would repeat the last; with seed 5, byte 0 is 5 and byte 512 is 6.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 9));
    for (uint64_t done = 0; done < length; done += block.size()) {
        // The last block may be short: a length of 100000 is written as 65536 and 34464 bytes.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), length - done));
        // The place is counted from the start of the range, so two ranges filled with the same
        // seed and length hold the same bytes.
        std::memcpy(block.data(), &done, sizeof done);  // every block tells its place
        ASSERT_EQ(::pwrite(fd, block.data(), n, static_cast<off_t>(offset + done)), static_cast<ssize_t>(n));
    }
    ::close(fd);
}

// The result has the requested length in every case. Bytes that could not be read, such as those
// past the end of the image, are zero.
std::vector<uint8_t> ImageFixture::ReadBytes(uint64_t offset, size_t length) const {
    std::vector<uint8_t> bytes(length, 0);
    int fd = ::open(m_image.c_str(), O_RDONLY);
    if (fd >= 0) {
        ssize_t got = ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
        (void)got;
        ::close(fd);
    }
    return bytes;
}

void ImageFixture::WriteBytes(uint64_t offset, const std::vector<uint8_t>& bytes) {
    int fd = ::open(m_image.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // A check that lets the test go on, so the file is still closed after a failed write.
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), ssize_t(bytes.size()));
    ::close(fd);
}

std::string ImageFixture::Sha256(uint64_t offset, uint64_t length, bool maskHiddenSectors) const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    int fd = ::open(m_image.c_str(), O_RDONLY);
    if (fd < 0) return {};
    std::vector<char> block(1024 * 1024);
    for (uint64_t done = 0; done < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), length - done));
        ssize_t got = ::pread(fd, block.data(), n, static_cast<off_t>(offset + done));
        // At the end of the image the digest covers just the bytes read so far.
        if (got <= 0) break;
        // Bytes 28 to 31 of a boot sector hold the hidden sectors, which change when a volume's
        // start is recorded anew. Blanking them lets the rest be compared; offset must then be the
        // volume's first byte.
        if (done == 0 && maskHiddenSectors && got >= 32) std::memset(block.data() + 28, 0, 4);
        hash.addData(block.data(), static_cast<int>(got));
        done += static_cast<uint64_t>(got);
    }
    ::close(fd);
    return hash.result().toHex().toStdString();
}

// There is one copy per test folder, and a second call overwrites the first.
std::string ImageFixture::CopyImage() const {
    const std::string copy = m_dir + "/before.img";
    EXPECT_TRUE(Run({"cp", "--sparse=always", m_image, copy}));
    return copy;
}

namespace {

// The data ranges of a sparse file (SEEK_DATA / SEEK_HOLE).
std::vector<std::pair<off_t, off_t>> DataRanges(int fd) {
    std::vector<std::pair<off_t, off_t>> ranges;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    for (off_t at = 0; at < end;) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        // lseek fails here when only a hole is left before the end, so the list is complete.
        if (data < 0) break;
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        // Without an answer about holes the rest counts as data, which costs time but misses
        // nothing.
        if (hole < 0) hole = end;
        ranges.push_back({data, hole});
        at = hole;
    }
    return ranges;
}

}  // namespace

bool ImageFixture::SameAsCopy(const std::string& copy) const {
    struct stat a {
    }, b{};
    if (::stat(m_image.c_str(), &a) != 0 || ::stat(copy.c_str(), &b) != 0 || a.st_size != b.st_size) return false;
    // cmp exits with 1 when the files differ, so Run returns false and also prints a failure line.
    if (a.st_size <= static_cast<off_t>(64ull << 20)) return Run({"cmp", "-s", m_image, copy});
    // Larger sparse images: compare every range that holds data in either file
    // (holes read as zeros), as cmp would, without reading terabytes of holes.
    int fa = ::open(m_image.c_str(), O_RDONLY);
    int fb = ::open(copy.c_str(), O_RDONLY);
    bool same = fa >= 0 && fb >= 0;
    if (same) {
        std::vector<std::pair<off_t, off_t>> ranges = DataRanges(fa);
        // Both files' ranges are needed: data written into a former hole is known only to the
        // image, and data turned into a hole only to the copy. Ranges found in both are simply
        // compared twice.
        for (const auto& r : DataRanges(fb)) ranges.push_back(r);
        std::vector<char> x(1 << 20), y(1 << 20);
        for (const auto& r : ranges) {
            for (off_t at = r.first; same && at < r.second;) {
                const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(x.size()), r.second - at));
                // A short or failed read counts as a difference, and the first difference ends
                // both loops' work.
                same = ::pread(fa, x.data(), n, at) == static_cast<ssize_t>(n) &&
                       ::pread(fb, y.data(), n, at) == static_cast<ssize_t>(n) &&
                       std::memcmp(x.data(), y.data(), n) == 0;
                at += static_cast<off_t>(n);
            }
        }
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

IManagerItem* ImageFixture::LoadDisk0() {
    // The module is fetched and initialized once per test; later calls only build a new model.
    if (!m_module) {
        IObject* module = GetModuleInterface("DeviceManager");
        m_module = module ? InterfaceCast<IDeviceManagerModule>(module) : nullptr;
        if (!m_module) return nullptr;
        m_module->Initialize();
    }
    IManager* model = m_module->OnlyCreateDeviceManager(0);
    if (!model) return nullptr;
    // DiskOfModel asks the module for its current model, so this has to come before that call.
    m_module->SetDeviceManager(model);
    return DiskOfModel(0);
}

// Gives null before LoadDisk0 has set a model, and when no disk has the number.
IManagerItem* ImageFixture::DiskOfModel(int number) {
    IManager* model = m_module ? m_module->GetDeviceManager() : nullptr;
    IIterator* disks = model ? model->GetDisks() : nullptr;
    if (!disks) return nullptr;
    // Held during the walk and given back after it, since an iterator may start without any
    // reference.
    disks->AddRef();
    IManagerItem* disk = nullptr;
    while (IObject* object = disks->Next()) {
        auto* entry = InterfaceCast<IDiskEntry>(object);
        // Objects that are not disk entries are passed over. The walk goes on to the end, so the
        // last match would win.
        if (entry && entry->GetDiskNumber() == number) disk = InterfaceCast<IManagerItem>(object);
    }
    disks->Release();
    return disk;
}
