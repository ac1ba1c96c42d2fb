/*
 * Builds partitioned disk images and Windows-like file trees in a temporary folder and hands them
 * to the device model, relying on outside programs for partition tables, file systems and registry
 * hives. The free functions run those programs and move whole files; the fixture's methods share
 * the folder paths that SetUp fills in. A test goes from MakeDisk to MakeFileSystem, fills the
 * folders VolumeFolder gives, calls PushVolumes and then LoadDisk. PullVolumes takes the way back,
 * and both directions match a volume by the GUID that names its staging folder.
 */
#include "BootFixture.h"
#include "VolumeTree.h"

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <DiskStyleConversion.h>
#include <Module.h>
#include <platform/DiskTable.h>
#include <platform/HiveFile.h>
#include <platform/WinFirmware.h>
#include <platform/WinHost.h>
#include <platform/WinRegistry.h>

namespace bootfixture {

// True only when the program exits by itself with status 0; a signal or any other status gives
// false. *out is filled even then, so a caller can show what a failing program printed. Standard
// error is not captured.
bool Run(const std::vector<std::string>& argv, std::string* out) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails; status 127 then makes Run return false. _exit leaves the
        // parent's copied stream buffers unflushed and its exit handlers unrun.
        _exit(127);
    }
    // While the parent holds the write end open, read never reports the end of the output and the
    // loop below would hang.
    close(pipefd[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    // Waiting comes after reading to the end: a child with more output than the pipe holds would
    // block on its write and never exit.
    waitpid(pid, &status, 0);
    if (out) *out = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    // One read of the whole file: whole disk images are read too.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // The stream was opened at its end, so its position is the file's size. A missing file counts
    // as 0 bytes and gives the same empty result as an empty file.
    const std::streamsize size = in ? std::streamsize(in.tellg()) : 0;
    std::vector<uint8_t> bytes(size > 0 ? size_t(size) : 0);
    in.seekg(0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
    return bytes;
}

std::vector<uint8_t> ReadHead(const std::string& path, size_t n) {
    std::vector<uint8_t> bytes(n, 0);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    // A file shorter than n gives only the bytes it has: asking 512 of a 100-byte file returns
    // 100, with no zero padding.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void MakeDirs(const std::string& path) { bootfixture::Run({"mkdir", "-p", path}); }

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string TemplatePath(const std::string& name) {
    const char* dist = std::getenv("DW_DIST");
    return std::string(dist ? dist : ".") + "/../bcd-templates/" + name + ".bcd";
}

std::string HivexGet(const std::string& hive, const std::string& key, const std::string& value) {
    std::string out;
    if (!bootfixture::Run({"hivexget", hive, key, value}, &out)) return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::vector<uint8_t> HivexGetBytes(const std::string& hive, const std::string& key, const std::string& value) {
    // hivexget writes a binary value's bytes as they are.
    std::string out;
    if (!bootfixture::Run({"hivexget", hive, key, value}, &out)) return {};
    return std::vector<uint8_t>(out.begin(), out.end());
}

void WritePe(const std::string& path, uint16_t machine, uint16_t characteristics, uint16_t magic, uint16_t major,
             uint16_t minor) {
    // 64 bytes of DOS header, 264 of PE headers (4 signature, 20 file header, 240 optional header)
    // and 64 zeros.
    std::vector<uint8_t> bytes(64 + 264 + 64, 0);
    // Stores the low byte first, as PE wants it: 0x5A4D becomes 4D 5A, the letters "MZ".
    auto put16 = [&](size_t at, uint16_t v) { bytes[at] = v & 0xFF, bytes[at + 1] = v >> 8; };
    put16(0, 0x5A4D);
    // The DOS header's pointer to the PE signature, which is why the later offsets are all 64 plus
    // something.
    bytes[0x3C] = 64;
    std::memcpy(&bytes[64], "PE\0\0", 4);
    put16(64 + 4, machine);
    put16(64 + 22, characteristics);
    put16(64 + 24, magic);
    // The optional header starts at 64 + 24 and holds the OS version 40 bytes in, hence 64 + 64
    // for major and 64 + 66 for minor.
    put16(64 + 64, major);
    put16(64 + 66, minor);
    put16(64 + 92, 1);
    WriteFile(path, bytes);
}

// The assertions return from this function only, so a caller goes on after a failure unless it
// checks for one.
void MakeHive(const std::string& path, const std::string& regBody) {
    ::unlink(path.c_str());
    ASSERT_EQ(platform::HiveFile::CreateEmpty(path, "ROOT", true), ERROR_SUCCESS) << path;
    // Every key's parents are listed before it, as the merge wants them.
    std::string body, line;
    std::set<std::string> keys;
    std::istringstream lines(regBody);
    while (std::getline(lines, line)) {
        if (line.size() > 2 && line[0] == '[') {
            const std::string key = line.substr(1, line.find(']') - 1);
            // For ROOT\A\B this lists [ROOT] and [ROOT\A] ahead of the key's own line. The set
            // keeps a parent from being listed twice, also when it appeared earlier as a key
            // itself.
            for (size_t at = key.find('\\'); at != std::string::npos; at = key.find('\\', at + 1))
                if (keys.insert(key.substr(0, at)).second) body += "[" + key.substr(0, at) + "]\r\n\r\n";
            keys.insert(key);
        }
        body += line + "\n";
    }
    // The text lies beside the hive, often inside a staging folder, so it has to be gone before
    // PushVolumes copies that folder.
    const std::string reg = path + ".reg";
    WriteText(reg, "Windows Registry Editor Version 5.00\r\n\r\n" + body);
    ASSERT_TRUE(bootfixture::Run({"hivexregedit", "--merge", "--prefix", "ROOT", path, reg})) << regBody;
    ::unlink(reg.c_str());
}

// The bytes 01 and AB give "hex:01,ab"; no bytes give "hex:" alone.
std::string RegHex(const std::vector<uint8_t>& bytes) {
    std::string text = "hex:";
    char item[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(item, sizeof item, "%02x", bytes[i]);
        text += (i ? "," : "") + std::string(item);
    }
    return text;
}

// Copies the GUID as it lies in memory, with its first three fields low byte first:
// 00112233-4455-... starts 33 22 11 00 55 44.
std::vector<uint8_t> GuidBytes(const std::string& text) {
    GUID guid{};
    platform::GuidFromString(text, &guid);
    std::vector<uint8_t> bytes(16);
    std::memcpy(bytes.data(), &guid, 16);
    return bytes;
}

}  // namespace bootfixture

using namespace bootfixture;

void BootFixture::SetUp() {
    char tmpl[] = "/tmp/dw-bootfiles-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Set only once the folder exists. GoogleTest runs TearDown even after a failed SetUp, and the
    // empty m_dir then keeps it from deleting anything.
    m_dir = tmpl;
    m_disks = m_dir + "/disks";
    m_registry = m_dir + "/registry";
    MakeDirs(m_disks);
    MakeDirs(m_dir + "/volumes");
    MakeDirs(m_registry + "/firmware");
    platform::SetDisksFolder(m_disks);
    platform::SetRegistryFolder(m_registry);
    platform::SetFirmwareFolder(m_registry + "/firmware");
    platform::SetHostProfile(platform::HostProfile{});
    const char* dist = std::getenv("DW_DIST");
    MomSetModuleFolder(std::string(dist ? dist : ".") + "/bin");
    SetConversionWaits(ConversionWaits::None());
}

void BootFixture::TearDown() {
    platform::ResetHostProfile();
    platform::SetFirmwareFolder("");
    // Run is qualified because ::testing::Test has a member of that name, which hides the free
    // function inside the fixture.
    if (!m_dir.empty() && !std::getenv("DW_KEEP_FIXTURES")) bootfixture::Run({"rm", "-rf", m_dir});
}

std::string BootFixture::MakeDisk(int number, uint64_t bytes, const std::string& sfdiskScript,
                                  const std::string& sidecar) {
    const std::string image = m_disks + "/disk" + std::to_string(number) + ".img";
    int fd = ::open(image.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
    // EXPECT, not ASSERT: the ASSERT macros return without a value, which a function returning a
    // string does not allow.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
    ::close(fd);
    const std::string script = m_dir + "/sfdisk.txt";
    WriteText(script, sfdiskScript);
    // The shell is there for the input redirection, which Run does not offer. The paths stand in
    // single quotes, so they must hold none.
    EXPECT_TRUE(bootfixture::Run({"sh", "-c", "sfdisk -q '" + image + "' < '" + script + "'"}));
    WriteText(image + ".ini", sidecar);
    // Appends, so each disk adds its own section and earlier disks stay listed. A test that reuses
    // a disk number removes disks.ini first.
    std::ofstream table(m_disks + "/disks.ini", std::ios::app);
    table << "[Disk" << number << "]\nImage=disk" << number << ".img\nSectorSize=512\n";
    // Puts the buffered section on disk before the table is read again.
    table.close();
    platform::ReloadDiskTable();
    return image;
}

void BootFixture::MakeFileSystem(const std::string& image, const std::string& kind, uint64_t offset, uint64_t length,
                                 const std::string& label) {
    // The file system is made in a separate file of exactly its length, then copied to its place
    // in the image.
    const std::string part = m_dir + "/part.img";
    int fd = ::open(part.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
    ::close(fd);
    // The partition's start sector, which the tools cannot learn from a plain file and are told: 1
    // MiB gives 2048.
    const std::string hidden = std::to_string(offset / 512);
    std::vector<std::string> argv = kind == "fat" ? std::vector<std::string>{"mkfs.fat", "-h", hidden}
                                                  : std::vector<std::string>{"mkntfs", "-F", "-Q", "-q", "-p", hidden};
    if (!label.empty()) argv.insert(argv.end(), {kind == "fat" ? "-n" : "-L", label});
    argv.push_back(part);
    ASSERT_TRUE(bootfixture::Run(argv));
    // notrunc keeps the image beyond this range. sparse skips blocks of zeros instead of writing
    // them, so the range must still read as zeros, as in a new image. seek_bytes makes seek count
    // bytes: without it an offset of 1048576 would mean that many 1 MiB blocks, 1 TiB in.
    ASSERT_TRUE(bootfixture::Run({"dd", "if=" + part, "of=" + image, "bs=1M", "conv=notrunc,sparse", "oflag=seek_bytes",
                                  "seek=" + std::to_string(offset), "status=none"}));
    ::unlink(part.c_str());
}

std::string BootFixture::VolumeFolder(const std::string& guid) {
    const std::string folder = m_dir + "/volumes/" + guid;
    MakeDirs(folder);
    return folder;
}

namespace {

// The volume of a GUID (without braces) and its image.
bool VolumeOf(const std::string& guidText, platform::VolumeRecord* volume, std::string* image) {
    GUID guid{};
    platform::DiskRecord disk;
    platform::ReloadDiskTable();
    // Stops at the first step that fails; the last one stores the image path and fails when it is
    // empty.
    return platform::GuidFromString(guidText, &guid) && platform::FindVolumeByGuid(guid, volume) &&
           platform::FindDisk(volume->diskNumber, &disk) && !(*image = disk.imagePath).empty();
}

// The names are gathered before anyone works on the folders, since PullVolumes deletes them as it
// goes. A missing folder gives an empty list instead of an exception.
std::vector<std::string> StagedGuids(const std::string& folder) {
    std::vector<std::string> guids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_directory()) guids.push_back(entry.path().filename().string());
    return guids;
}

}  // namespace

void BootFixture::PushVolumes() {
    for (const std::string& guid : StagedGuids(m_dir + "/volumes")) {
        platform::VolumeRecord volume;
        std::string image, why;
        ASSERT_TRUE(VolumeOf(guid, &volume, &image)) << "no volume " << guid;
        ASSERT_TRUE(dwtest::PushTree(m_dir + "/volumes/" + guid, image, volume.offset, volume.length, &why))
            << guid << ": " << why;
    }
    platform::ReloadDiskTable();
}

void BootFixture::PullVolumes() {
    for (const std::string& guid : StagedGuids(m_dir + "/volumes")) {
        platform::VolumeRecord volume;
        std::string image, why;
        ASSERT_TRUE(VolumeOf(guid, &volume, &image)) << "no volume " << guid;
        const std::string folder = m_dir + "/volumes/" + guid;
        std::error_code error;
        // Emptied first, so that a file the volume no longer has does not linger from staging.
        // Anything staged but not pushed is lost here.
        std::filesystem::remove_all(folder, error);
        ASSERT_TRUE(dwtest::PullTree(image, volume.offset, volume.length, folder, &why)) << guid << ": " << why;
    }
}

// WriteText makes no folders, so a file added to the list below needs its folder in the first
// list. Each placeholder holds its own path, so no two have the same bytes; the version is carried
// by ntdll.dll alone.
void BootFixture::MakeWindowsTree(const std::string& root, uint16_t major, uint16_t minor,
                                  const std::string& softwareReg, const std::string& systemReg,
                                  const std::string& folderName) {
    const std::string windows = root + "/" + folderName;
    for (const char* dir : {"/system", "/System32/drivers", "/System32/config", "/Boot/EFI/.cache", "/Boot/EFI/en-US",
                            "/Boot/Fonts", "/Boot/Resources", "/Boot/PCAT/en-US"})
        MakeDirs(windows + dir);
    WritePe(windows + "/System32/ntdll.dll", 0x8664, 0x22, 0x20B, major, minor);
    for (const char* file : {"/System32/ntoskrnl.exe", "/System32/config/SAM", "/System32/config/SECURITY",
                             "/System32/config/DEFAULT", "/Boot/EFI/bootmgfw.efi", "/Boot/EFI/memtest.efi",
                             "/Boot/EFI/.cache/skip", "/Boot/EFI/en-US/bootmgfw.efi.mui", "/Boot/EFI/.hidden",
                             "/Boot/Fonts/wgl4_boot.ttf", "/Boot/Resources/bootres.dll", "/Boot/PCAT/bootmgr",
                             "/Boot/PCAT/memtest.exe", "/Boot/PCAT/en-US/bootmgr.exe.mui"})
        WriteText(windows + file, std::string("content of ") + file);
    MakeHive(windows + "/System32/config/SOFTWARE", softwareReg);
    MakeHive(windows + "/System32/config/SYSTEM", systemReg);
}

// The module is set up once per fixture, but every call makes a new model, so a test calls this
// again after a conversion to see the changed disk. Null means that a step failed or no disk has
// the number.
IManagerItem* BootFixture::LoadDisk(int number) {
    if (!m_module) {
        IObject* module = GetModuleInterface("DeviceManager");
        m_module = module ? InterfaceCast<IDeviceManagerModule>(module) : nullptr;
        if (!m_module) return nullptr;
        m_module->Initialize();
    }
    IManager* model = m_module->OnlyCreateDeviceManager(0);
    if (!model) return nullptr;
    m_module->SetDeviceManager(model);
    IIterator* disks = model->GetDisks();
    if (!disks) return nullptr;
    disks->AddRef();
    IManagerItem* disk = nullptr;
    while (IObject* object = disks->Next()) {
        auto* entry = InterfaceCast<IDiskEntry>(object);
        if (entry && entry->GetDiskNumber() == number) disk = InterfaceCast<IManagerItem>(object);
    }
    disks->Release();
    return disk;
}
