/*
 * Builds the disk images the device-model tests run on and asks outside tools what is on them, so
 * that the code under test can be compared with an independent answer. Partitioning, formatting
 * and probing go through RunTool, whose captured output is parsed into PeerTable or a key map.
 * Images must be complete and named in disks.ini before a model is created, because the platform's
 * disk table is state shared by the whole process. The later helpers load the modules and flatten
 * their iterators into vectors. MakeStandard ties these parts together and runs once per program,
 * on first use.
 */
#include "Fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "MomObject.h"
#include "Module.h"
#include "platform/DiskTable.h"
#include "platform/WinTypes.h"

namespace dmtest {

// Forks and runs the tool with pipes on standard input and output, while its error text is
// dropped. A result of 127 normally means the program could not be started, and a tool killed by a
// signal gives -1. *out is filled even when the tool fails, so callers must look at the status
// first.
int RunTool(const std::vector<std::string>& args, std::string* out, const std::string& input) {
    int inPipe[2], outPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        // The child must drop its own copy of the write end, or a tool reading standard input to
        // the end would never see that end.
        close(inPipe[1]);
        close(outPipe[0]);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Tools live in /usr/sbin and /sbin as well as on the PATH.
        setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
        execvp(argv[0], argv.data());
        // _exit skips the exit handlers and static destructors inherited from the parent. A plain
        // exit here could run the destructor of the static TempDir and delete the images.
        _exit(127);
    }
    close(inPipe[0]);
    // While the parent still holds this write end, the read loop below can never reach end of
    // file.
    close(outPipe[1]);
    if (!input.empty()) {
        ssize_t unused = write(inPipe[1], input.data(), input.size());
        (void)unused;
    }
    // Closing the pipe is what tells the tool its input is complete, so it has to come before the
    // read loop.
    close(inPipe[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(outPipe[0], buffer, sizeof(buffer))) > 0) text.append(buffer, size_t(n));
    close(outPipe[0]);
    int status = 0;
    // The wait comes after the output is drained: a tool that prints more than the pipe holds
    // would block and never exit if waited for first.
    waitpid(pid, &status, 0);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/dw-devicemodel-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::filesystem::remove_all(m_path, ignored);
}

// ftruncate only sets the length, so the file reads as zeros while taking up almost no space. An
// existing file is emptied first, and failure throws.
void MakeSparseFile(const std::string& path, int64_t bytes) {
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || ftruncate(fd, bytes) != 0) throw std::runtime_error("sparse file " + path);
    close(fd);
}

// Formats a scratch file beside the image and then copies it into place, since the mkfs tools work
// on a whole file. For the FAT kinds, substr(3) turns "fat32" into the "32" that -F expects. Only
// the FAT and NTFS tools are given sectorSize; ext4 and exfat ignore it.
bool MakeFileSystemAt(const std::string& image, int64_t offset, int64_t bytes, const std::string& kind,
                      const std::string& label, unsigned sectorSize,
                      const std::function<bool(const std::string&)>& fill) {
    const std::string fs = image + ".fs";
    MakeSparseFile(fs, bytes);
    std::vector<std::string> args;
    const std::string ss = std::to_string(sectorSize);
    if (kind == "fat12" || kind == "fat16" || kind == "fat32")
        args = {"mkfs.fat", "-F", kind.substr(3), "-S", ss, "-n", label, fs};
    else if (kind == "ext4" || kind == "ext4-1k")
        args = {"mkfs.ext4", "-q", "-F", "-L", label, "-b", kind == "ext4" ? "4096" : "1024", fs};
    else if (kind == "ntfs")
        args = {"mkntfs", "-q", "-F", "-f", "-s", ss, "-L", label, fs};
    else if (kind == "exfat")
        args = {"mkfs.exfat", "-L", label, fs};
    else
        return false;
    // fill runs on the finished file system before the copy, so whatever it puts in reaches the
    // image.
    if (RunTool(args) != 0 || (fill && !fill(fs))) {
        unlink(fs.c_str());
        return false;
    }
    // Copy the non-zero blocks into the partition's range.
    int in = open(fs.c_str(), O_RDONLY);
    // Opened without O_TRUNC, because the image already holds its partition table and perhaps
    // other file systems.
    int out = open(image.c_str(), O_WRONLY);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> block(1 << 20);
    for (int64_t at = 0; ok && at < bytes; at += int64_t(block.size())) {
        ssize_t n = pread(in, block.data(), block.size(), at);
        if (n <= 0) break;
        bool zero = std::all_of(block.begin(), block.begin() + n, [](char c) { return c == 0; });
        // Zero blocks are skipped to keep the image sparse, which relies on the target range still
        // being zero: older data there would show through. The last block may be short, hence n
        // and not the block size.
        if (!zero && pwrite(out, block.data(), size_t(n), offset + at) != n) ok = false;
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    unlink(fs.c_str());
    return ok;
}

// Position in the vector becomes the disk number: two specs give [Disk0] and [Disk1]. An empty
// model writes no Model line.
void UseDiskTable(const std::string& folder, const std::vector<DiskSpec>& disks) {
    std::ofstream ini(folder + "/disks.ini", std::ios::trunc);
    for (size_t i = 0; i < disks.size(); ++i) {
        ini << "[Disk" << i << "]\nImage=" << disks[i].image << "\nSectorSize=" << disks[i].sectorSize << "\n";
        if (!disks[i].model.empty()) ini << "Model=" << disks[i].model << "\n";
    }
    // Closing flushes the text, so the file is complete before the table is reloaded.
    ini.close();
    platform::SetDisksFolder(folder);
    platform::ReloadDiskTable();
}

// Replaces the whole sidecar, so text from an earlier call is lost and has to be passed again if
// still wanted.
void WriteSidecar(const std::string& image, const std::string& text) {
    std::ofstream ini(image + ".ini", std::ios::trunc);
    ini << text;
    ini.close();
    platform::ReloadDiskTable();
}

namespace {
// fdisk -l for sector sizes other than 512 (sfdisk takes a file's sectors as 512 bytes).
bool FdiskList(const std::string& image, unsigned sectorSize, PeerTable* table) {
    std::string out;
    if (RunTool({"fdisk", "-b", std::to_string(sectorSize), "-l", "-o", "Device,Start,Sectors,Type-UUID,UUID", image},
                &out) != 0)
        return false;
    table->sectorSize = sectorSize;
    table->partitions.clear();
    bool rows = false;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        start = end + 1;
        // 16 and 17 are the lengths of the two prefixes, trailing space included.
        if (line.rfind("Disklabel type: ", 0) == 0) table->label = line.substr(16);
        if (line.rfind("Disk identifier: ", 0) == 0) table->id = line.substr(17);
        // Partition rows count only after this column header; the lines above it describe the
        // disk.
        if (line.rfind("Device", 0) == 0) {
            rows = true;
            continue;
        }
        if (!rows || line.empty()) continue;
        char device[256], type[64], uuid[64];
        long long first = 0, count = 0;
        // The field widths leave room for the terminator in each buffer. A line that does not
        // yield all five columns is passed over. No boot column is requested, so bootable keeps
        // its default of false.
        if (std::sscanf(line.c_str(), "%255s %lld %lld %63s %63s", device, &first, &count, type, uuid) != 5) continue;
        PeerPartition p;
        p.start = first;
        p.size = count;
        p.type = type;
        p.uuid = uuid;
        table->partitions.push_back(p);
    }
    return true;
}
}  // namespace

bool SfdiskJson(const std::string& image, unsigned sectorSize, PeerTable* table) {
    if (sectorSize != 512) return FdiskList(image, sectorSize, table);
    std::string out;
    if (RunTool({"sfdisk", "--json", image}, &out) != 0) return false;
    QJsonObject root =
        QJsonDocument::fromJson(QByteArray::fromStdString(out)).object().value("partitiontable").toObject();
    table->label = root.value("label").toString().toStdString();
    table->id = root.value("id").toString().toUpper().toStdString();
    // Falls back to the caller's 512 when the output has no sectorsize key.
    table->sectorSize = unsigned(root.value("sectorsize").toInt(int(sectorSize)));
    table->partitions.clear();
    for (const QJsonValue& v : root.value("partitions").toArray()) {
        QJsonObject p = v.toObject();
        PeerPartition part;
        // Going through QVariant keeps 64-bit sector numbers, where toInt would give 0 for a value
        // beyond int.
        part.start = p.value("start").toVariant().toLongLong();
        part.size = p.value("size").toVariant().toLongLong();
        part.type = p.value("type").toString().toUpper().toStdString();
        part.uuid = p.value("uuid").toString().toUpper().toStdString();
        part.bootable = p.value("bootable").toBool();
        table->partitions.push_back(part);
    }
    return true;
}

// The exit status is not looked at: if blkid prints nothing, the result is an empty map. Each line
// is split at its first equals sign, so later ones stay in the value.
std::map<std::string, std::string> BlkidAt(const std::string& image, int64_t offset, int64_t size) {
    std::string out;
    std::map<std::string, std::string> values;
    RunTool({"blkid", "-p", "-o", "export", "-O", std::to_string(offset), "-S", std::to_string(size), image}, &out);
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            // The export format escapes spaces and shell characters with a backslash.
            std::string value;
            for (size_t i = eq + 1; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                value += line[i];
            }
            values[line.substr(0, eq)] = value;
        }
        start = end + 1;
    }
    return values;
}

namespace {
// Without DW_DIST the module folder is left as it was. The callers cast the result unchecked, so
// each name must match the interface it is cast to.
IObject* Module(const char* name) {
    const char* dist = std::getenv("DW_DIST");
    if (dist) MomSetModuleFolder(std::string(dist) + "/bin");
    return GetModuleInterface(name);
}
}  // namespace

IDeviceManagerModule* DeviceManagerModule() { return static_cast<IDeviceManagerModule*>(Module("DeviceManager")); }
ILdmManagerModule* LdmManagerModule() { return static_cast<ILdmManagerModule*>(Module("LdmManager")); }
IDeviceModule* DeviceModule() { return static_cast<IDeviceModule*>(Module("Device")); }

// The smart pointer releases the iterator on every return path, so callers must not use it
// afterwards. A null iterator gives an empty list.
std::vector<IManagerItem*> Items(IIterator* iterator) {
    CMomPtr<IIterator> walk(iterator);
    std::vector<IManagerItem*> items;
    if (!walk) return items;
    while (IObject* next = walk->Next()) items.push_back(InterfaceCast<IManagerItem>(next));
    return items;
}

std::vector<IManagerItem*> Disks(IManager* model) { return Items(model->GetDisks()); }

// A disk item without the partition manager interface gives an empty list, not an error.
std::vector<IManagerItem*> Partitions(IManagerItem* disk) {
    auto* manager = As<IPartitionManager>(disk);
    return manager ? Items(manager->GetPartitions()) : std::vector<IManagerItem*>{};
}

// Type 0 marks a stretch that is not a partition, such as free space.
std::vector<IManagerItem*> Allocated(IManagerItem* disk) {
    std::vector<IManagerItem*> out;
    for (IManagerItem* p : Partitions(disk))
        if (As<IPartitionEntry>(p)->GetPartitionType() != 0) out.push_back(p);
    return out;
}

// The text is 36 characters and a terminator, which fits in 40. Upper case matches the GUIDs in
// PeerTable, so the two can be compared as strings.
std::string GuidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

}  // namespace dmtest

namespace dmtest {

namespace {
void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("fixture: ") + what);
}

// Any failed step throws, so no test runs on a half-made set of images.
StandardDisks MakeStandard() {
    static TempDir dir;  // lives until the program ends
    StandardDisks s;
    s.folder = dir.Path();
    const int64_t MiB = 1024 * 1024;

    const std::string mbr = dir.File("mbr.img");
    MakeSparseFile(mbr, 256 * MiB);
    // The first two partitions have fixed places: 2048 + 131072 = 133120, and 133120 + 65536 =
    // 198656, where the extended one takes the rest. The logical ones name only a size, so sfdisk
    // chooses their starts.
    Check(RunTool({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", mbr}, nullptr,
                  "label: dos\nlabel-id: 0x1234abcd\n"
                  "start=2048, size=131072, type=c, bootable\n"
                  "start=133120, size=65536, type=83\n"
                  "start=198656, type=f\n"
                  "size=32768, type=7\n"
                  "size=20480, type=6\n") == 0,
          "sfdisk mbr");
    PeerTable table;
    Check(SfdiskJson(mbr, 512, &table) && table.partitions.size() == 5, "sfdisk --json mbr");
    Check(MakeFileSystemAt(mbr, 2048 * 512, 131072 * 512, "fat32", "SYSFAT"), "fat32");
    Check(MakeFileSystemAt(mbr, 133120 * 512, 65536 * 512, "ext4", "LINUXROOT"), "ext4");
    // Index 2 is the extended container, so the logical partitions are 3 and 4, placed where
    // sfdisk reports them.
    Check(MakeFileSystemAt(mbr, table.partitions[3].start * 512, table.partitions[3].size * 512, "ntfs", "DATA"),
          "ntfs");
    Check(MakeFileSystemAt(mbr, table.partitions[4].start * 512, table.partitions[4].size * 512, "fat16", "F16"),
          "fat16");
    // Volumes are keyed by byte offset: 2048 * 512 = 1048576 and 133120 * 512 = 68157440. Moving a
    // partition above means changing these too.
    WriteSidecar(mbr,
                 "[Disk]\nModel=Fixture MBR Disk\n"
                 "[Volume@1048576]\nLetter=C\nBoot=1\nSystem=1\n"
                 "[Volume@68157440]\nLetter=E\n");

    const std::string gpt = dir.File("gpt.img");
    MakeSparseFile(gpt, 256 * MiB);
    Check(RunTool({"sgdisk", "-U", "11111111-2222-3333-4444-555555555555", "-n", "1:2048:+64M", "-t", "1:ef00", "-n",
                   "2:0:+16M", "-t", "2:0c01", "-n", "3:0:+100M", "-t", "3:0700", "-A", "3:set:62", gpt}) == 0,
          "sgdisk");
    // A start of 0 leaves the place to sgdisk, so the offsets below come from the table read back.
    // Index 1 gets no file system.
    Check(SfdiskJson(gpt, 512, &table) && table.partitions.size() == 3, "sfdisk --json gpt");
    Check(MakeFileSystemAt(gpt, table.partitions[0].start * 512, table.partitions[0].size * 512, "fat32", "ESP"),
          "esp");
    Check(MakeFileSystemAt(gpt, table.partitions[2].start * 512, table.partitions[2].size * 512, "ntfs", "WINDATA"),
          "gpt ntfs");

    const std::string empty = dir.File("empty.img");
    MakeSparseFile(empty, 64 * MiB);

    const std::string big = dir.File("big4k.img");
    MakeSparseFile(big, 256 * MiB);
    // sfdisk takes a file's sectors as 512 bytes; fdisk is told the sector size.
    Check(RunTool({"fdisk", "-b", "4096", big}, nullptr, "g\nn\n1\n256\n16639\nt\n1\nn\n2\n16640\n33023\nw\n") == 0,
          "fdisk 4k");
    // These offsets repeat the sectors typed into fdisk: 256 to 16639 is 16384 sectors of 4096
    // bytes, or 64 MiB starting at 1 MiB.
    Check(MakeFileSystemAt(big, 256 * 4096ll, 16384 * 4096ll, "fat16", "BIGESP", 4096), "4k fat16");
    Check(MakeFileSystemAt(big, 16640 * 4096ll, 16384 * 4096ll, "ext4", "BIGEXT", 4096), "4k ext4");

    // Tests address disks by these positions, so the order must stay. The models are empty here;
    // the first disk's comes from its sidecar.
    s.disks = {{mbr, 512, ""}, {gpt, 512, ""}, {empty, 512, ""}, {big, 4096, ""}};
    return s;
}
}  // namespace

const StandardDisks& Standard() {
    // If MakeStandard throws, the static stays unset and the next call builds the images again in
    // the same folder.
    static const StandardDisks standard = MakeStandard();
    return standard;
}

// Call this at the start of each test that needs the standard set, since another test may have
// pointed the table elsewhere.
void UseStandardDisks() {
    const StandardDisks& s = Standard();
    UseDiskTable(s.folder, s.disks);
}

}  // namespace dmtest
