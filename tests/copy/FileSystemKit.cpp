/*
 * Builds disk images holding real file systems with known files and reads them back, by running
 * the system's own command-line tools as child processes. An image is created and partitioned, a
 * byte range of it is formatted and filled, and the range is later hashed, checked or probed.
 * Tools that accept an offset work on the image in place, while the others get a scratch copy of
 * the range. Expected and actual contents meet as maps from relative path to SHA-256, so a test
 * compares them with plain equality.
 */
#include "FileSystemKit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace copytest {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A scratch folder for one call.
struct Scratch {
    // The folder and its contents are removed when the object goes out of scope, so a Scratch must
    // outlive each tool run that uses its paths.
    QTemporaryDir dir{QDir::tempPath() + "/dw-copytest-XXXXXX"};
    std::string Path(const char* name) const { return (dir.path() + "/" + name).toStdString(); }
};

// Copies [offset, offset + bytes) of the image to a file (holes stay holes).
bool Extract(const std::string& image, int64_t offset, int64_t bytes, const std::string& file) {
    // skip_bytes and count_bytes make dd read both numbers as bytes, not 1M blocks: a 40 MiB
    // partition at 1 MiB gives skip=1048576 and count=41943040.
    return Run("dd",
               {"if=" + Q(image), "of=" + Q(file), "bs=1M", "iflag=skip_bytes,count_bytes",
                "skip=" + QString::number(offset), "count=" + QString::number(bytes), "conv=sparse", "status=none"})
               .exitCode == 0;
}

// Writes a file into the image at the offset, its holes left out.
bool Inject(const std::string& file, const std::string& image, int64_t offset) {
    // notrunc keeps the image beyond the written range. With sparse, zero blocks are skipped
    // rather than written, so old data would show through there: the range must already read as
    // zeros, which MakeFileSystem sees to by punching it out first.
    return Run("dd", {"if=" + Q(file), "of=" + Q(image), "bs=1M", "oflag=seek_bytes", "seek=" + QString::number(offset),
                      "conv=notrunc,sparse", "status=none"})
               .exitCode == 0;
}

bool WriteFiles(const std::string& folder, const Files& files) {
    for (const auto& [path, content] : files) {
        const QString full = Q(folder) + "/" + Q(path);
        QDir().mkpath(QFileInfo(full).path());
        QFile out(full);
        // A short write counts as failure; an empty file passes, since 0 bytes are asked for and
        // written.
        if (!out.open(QIODevice::WriteOnly) ||
            out.write(content.data(), qint64(content.size())) != qint64(content.size()))
            return false;
    }
    return true;
}

// Keys are paths relative to the folder with '/' separators, the same form as in HashesOf. A file
// that cannot be opened is left out, so it shows up as a missing entry in the comparison.
std::map<std::string, std::string> HashFolder(const QString& folder) {
    std::map<std::string, std::string> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        out[QDir(folder).relativeFilePath(path).toStdString()] = hash.result().toHex().toStdString();
    }
    return out;
}

}  // namespace

// Runs one tool to its end and collects its exit code and both output streams. The exit code stays
// -1 when the tool does not start.
ToolResult Run(const QString& program, const QStringList& args, const QByteArray& input) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LANG", "C.UTF-8");
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("MTOOLS_SKIP_CHECK", "1");
    // A library preloaded into the calling process must not be loaded into the tools as well.
    env.remove("LD_PRELOAD");
    process.setProcessEnvironment(env);
    process.start(program, args);
    ToolResult result;
    if (!process.waitForStarted(10000)) return result;
    if (!input.isEmpty()) process.write(input);
    // Closing the channel gives end of file to a tool that reads standard input, such as sfdisk
    // with its script; without it the tool would go on waiting.
    process.closeWriteChannel();
    process.waitForFinished(300000);
    // A tool ended by a signal gives -1, so it cannot pass for a success.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput().toStdString();
    result.errors = process.readAllStandardError().toStdString();
    return result;
}

bool HaveTool(const char* program) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (::access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
    return false;
}

std::string MissingTool() {
    for (const char* tool : {"sfdisk", "sgdisk", "blkid", "dd", "mkfs.ext4", "mke2fs", "e2fsck", "debugfs", "mkfs.fat",
                             "fsck.fat", "mcopy", "mkntfs", "ntfscp", "ntfsls", "ntfscat", "ntfsfix"})
        if (!HaveTool(tool)) return tool;
    return {};
}

// The same seed gives the same files, because the generator's raw output is used directly. The
// index in front keeps names unique when the lists repeat: with folders, i = 6 gives "Docs/Deep
// Folder/6-Photo 01.jpg".
Files SampleFiles(unsigned seed, int count, size_t maxBytes, bool folders) {
    std::mt19937 random(seed);
    static const char* const names[] = {"readme.txt", "Photo 01.jpg", "-starts-with-dash", "Größenänderung.dat",
                                        "data.bin"};
    static const char* const dirs[] = {"", "Docs/", "Docs/Deep Folder/", "music/"};
    Files files;
    for (int i = 0; i < count; ++i) {
        std::string path = folders ? dirs[i % 4] : "";
        path += std::to_string(i) + "-" + names[i % 5];
        // The first file is empty, so that case is covered whenever count is at least 1; the
        // others have 0 to maxBytes bytes.
        const size_t size = i == 0 ? 0 : size_t(random() % (maxBytes + 1));
        std::string content(size, '\0');
        for (char& c : content) c = char(random());
        files[path] = std::move(content);
    }
    return files;
}

std::map<std::string, std::string> HashesOf(const Files& files) {
    std::map<std::string, std::string> out;
    for (const auto& [path, content] : files)
        out[path] =
            QCryptographicHash::hash(QByteArray(content.data(), int(content.size())), QCryptographicHash::Sha256)
                .toHex()
                .toStdString();
    return out;
}

// Opening for writing empties an existing file, and resize then sets the length without writing
// data. An empty script leaves the image without a partition table.
bool MakeImage(const std::string& path, int64_t bytes, const std::string& sfdiskScript) {
    QFile file(Q(path));
    if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes)) return false;
    file.close();
    return sfdiskScript.empty() ||
           Run("sfdisk", {"-q", Q(path)}, QByteArray::fromStdString(sfdiskScript)).exitCode == 0;
}

// Writes the files to a scratch folder, clears the range, then formats and fills it with the tools
// of the kind. Each branch leaves its last result in r, which the end turns into the return value
// and *why; why must not be null.
bool MakeFileSystem(const std::string& image, int64_t offset, int64_t bytes, const std::string& kind,
                    const Files& files, const std::string& label, std::string* why) {
    Scratch scratch;
    const std::string source = scratch.Path("files");
    QDir().mkpath(Q(source));
    if (!WriteFiles(source, files)) {
        *why = "the files could not be written";
        return false;
    }
    // Whatever the range held before goes: the new file system starts from zeros.
    ToolResult r = Run("fallocate", {"-p", "-o", QString::number(offset), "-l", QString::number(bytes), Q(image)});
    if (r.exitCode != 0) {
        *why = "fallocate: " + r.errors;
        return false;
    }
    if (kind == "ext4" || kind == "ext2") {
        QStringList args{"-q", "-F", "-t", Q(kind), "-E", "offset=" + QString::number(offset), "-d", Q(source)};
        if (!label.empty()) args << "-L" << Q(label);
        // The size is given in KiB, so 40 MiB becomes "40960k"; without it the file system could
        // run past its range into what follows in the image.
        args << Q(image) << QString::number(bytes / 1024) + "k";
        r = Run("mke2fs", args);
    } else if (kind == "fat16" || kind == "fat32") {
        // mkfs.fat counts its offset in 512-byte sectors: 1 MiB becomes 2048. The mtools address
        // below takes the same offset in bytes after "@@".
        QStringList args{"-F", kind == "fat16" ? "16" : "32", "--offset", QString::number(offset / 512)};
        if (!label.empty()) args << "-n" << Q(label);
        args << Q(image) << QString::number(bytes / 1024);
        r = Run("mkfs.fat", args);
        const QString target = Q(image) + "@@" + QString::number(offset);
        for (const QString& entry : QDir(Q(source)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            // Stopping here keeps the first failure in r; a later successful copy would overwrite
            // it.
            if (r.exitCode != 0) break;
            // Absolute paths: a name that begins with '-' is never read as an option.
            r = Run("mcopy", {"-s", "-i", target, Q(source) + "/" + entry, "::/"});
        }
    } else if (kind == "ntfs") {
        const std::string volume = scratch.Path("volume.img");
        QFile file(Q(volume));
        if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes)) return false;
        file.close();
        // The volume is made in a file of its own, so -p tells mkntfs the sector at which the
        // partition will start in the image.
        QStringList args{"-q", "-F", "-Q", "-s", "512", "-p", QString::number(offset / 512)};
        if (!label.empty()) args << "-L" << Q(label);
        args << Q(volume);
        r = Run("mkntfs", args);
        for (const auto& [path, content] : files) {
            if (r.exitCode != 0) break;
            r = Run("ntfscp", {"-f", Q(volume), Q(source) + "/" + Q(path), Q(path)});
        }
        // The volume goes into the image only once every file is in it. A failed copy is turned
        // into a failed result so that the check below reports it.
        if (r.exitCode == 0 && !Inject(volume, image, offset)) r.exitCode = 1;
    } else {
        *why = "unknown kind " + kind;
        return false;
    }
    if (r.exitCode != 0) *why = kind + ": " + r.output + r.errors;
    return r.exitCode == 0;
}

// Tool failures are not reported separately: what could not be read is absent from the map, and
// the comparison with the expected hashes fails.
std::map<std::string, std::string> FileHashes(const std::string& image, int64_t offset, int64_t bytes,
                                              const std::string& kind) {
    Scratch scratch;
    const QString out = Q(scratch.Path("out"));
    QDir().mkpath(out);
    if (kind == "ext4" || kind == "ext2") {
        Run("debugfs", {"-R", "rdump / " + out, Q(image) + "?offset=" + QString::number(offset)});
        // mke2fs creates this folder itself, so it is not part of the files put in.
        QDir(out + "/lost+found").removeRecursively();
        return HashFolder(out);
    }
    if (kind == "fat16" || kind == "fat32") {
        // No shell is involved, so the pattern reaches mcopy as it stands and is matched inside
        // the image.
        Run("mcopy", {"-s", "-n", "-i", Q(image) + "@@" + QString::number(offset), "::/*", out + "/"});
        return HashFolder(out);
    }
    const std::string volume = scratch.Path("volume.img");
    std::map<std::string, std::string> hashes;
    if (!Extract(image, offset, bytes, volume)) return hashes;
    // Forced: a volume grown by ntfsresize is marked for a check at the next Windows start.
    std::istringstream listing(Run("ntfsls", {"-f", "-R", "-F", Q(volume)}).output);
    std::string line, folder = "/";
    while (std::getline(listing, line)) {
        if (line.empty()) continue;
        // The recursive listing heads each folder with its path and a colon. "/:" becomes "/", and
        // "/Merged:" becomes "/Merged/", so a following "a.txt" ends up under the key
        // "Merged/a.txt".
        if (line.back() == ':' && line[0] == '/') {
            folder = line.substr(0, line.size() - 1);
            if (folder.back() != '/') folder += '/';
            continue;
        }
        // -F marks folders with a trailing '/', and they get their own heading. Names starting
        // with '$' are taken as NTFS's own metadata files, so a test file named that way would not
        // be seen.
        if (line.back() == '/' || line[0] == '$') continue;
        const std::string path = folder + line;
        const ToolResult content = Run("ntfscat", {"-f", Q(volume), Q(path)});
        if (content.exitCode != 0) continue;
        hashes[path.substr(1)] =
            QCryptographicHash::hash(QByteArray::fromStdString(content.output), QCryptographicHash::Sha256)
                .toHex()
                .toStdString();
    }
    return hashes;
}

bool FileSystemClean(const std::string& image, int64_t offset, int64_t bytes, const std::string& kind,
                     std::string* report) {
    ToolResult r;
    if (kind == "ext4" || kind == "ext2") {
        // -f checks even a file system marked as clean, and -n answers no to every repair, so the
        // image is not changed.
        r = Run("e2fsck", {"-f", "-n", Q(image) + "?offset=" + QString::number(offset)});
    } else {
        Scratch scratch;
        const std::string volume = scratch.Path("volume.img");
        if (!Extract(image, offset, bytes, volume)) return false;
        r = kind == "ntfs" ? Run("ntfsfix", {"-n", Q(volume)}) : Run("fsck.fat", {"-n", Q(volume)});
    }
    if (report) *report = r.output + r.errors;
    return r.exitCode == 0;
}

// -p probes the image directly instead of using blkid's cache, which could be out of date after a
// change.
std::map<std::string, std::string> Probe(const std::string& image, int64_t offset) {
    const ToolResult r = Run("blkid", {"-p", "-O", QString::number(offset), "-o", "export", Q(image)});
    std::map<std::string, std::string> values;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        // Cuts at the first '=', so a value may contain more of them.
        if (eq != std::string::npos && eq > 0) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Reads in pieces of at most 4 MiB to keep memory use small. If the image ends before the range
// does, the hash covers only the bytes there are.
std::string Sha256(const std::string& image, int64_t offset, int64_t length) {
    QFile file(Q(image));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (length > 0) {
        const QByteArray chunk = file.read(std::min<int64_t>(length, 4 << 20));
        if (chunk.isEmpty()) break;
        hash.addData(chunk);
        length -= chunk.size();
    }
    return hash.result().toHex().toStdString();
}

// Counts this process alone; what a running tool writes is counted for that tool. Gives -1 if the
// counter cannot be read.
int64_t BytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "write_bytes:") return value;
    return -1;
}

int64_t AllocatedBlocks(const std::string& image) {
    struct stat st {};
    return ::stat(image.c_str(), &st) == 0 ? int64_t(st.st_blocks) : -1;
}

int64_t FileSystemBytes(const std::string& image, int64_t offset, const std::string& kind) {
    QFile file(Q(image));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) return -1;
    // The ext superblock starts at byte 1024, and its highest field used here ends at 1024 +
    // 0x154, so 2048 bytes serve every kind.
    const QByteArray head = file.read(2048);
    if (head.size() < 2048) return -1;
    // The fields are little-endian. Going through uint8_t keeps bytes from 0x80 up from being
    // sign-extended and spoiling the higher bits.
    auto u16 = [&](int at) { return int64_t(uint8_t(head[at])) | int64_t(uint8_t(head[at + 1])) << 8; };
    auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    // The block count is split into a low and a high half, and the block size is stored as a
    // shift: 0 means 1024 bytes, 2 means 4096.
    if (kind.rfind("ext", 0) == 0) return (u32(1024 + 4) | u32(1024 + 0x150) << 32) * (int64_t(1024) << u32(1024 + 24));
    if (kind == "ntfs") return (u32(0x28) | u32(0x2C) << 32) * u16(0x0B);
    // FAT's 16-bit sector count is zero when the number does not fit, and the 32-bit one holds it:
    // 40 MiB is 81920 sectors of 512 bytes, above 65535, so the second field is used.
    return (u16(0x13) ? u16(0x13) : u32(0x20)) * u16(0x0B);
}

}  // namespace copytest
