/*
 * Builds sparse disk images for the in-place tests and inspects them by starting external
 * command-line tools through one process helper. Setup must come first: it creates the temporary
 * folder and the empty disk table that disk creation later appends to, and scratch copies of
 * partitions go into the same folder. File systems, patterns, digests and checks then address a
 * partition by its byte offset and length within the whole image. Failures show up either as gtest
 * expectations or as a false or empty result, so callers have to look at both.
 */
#include "InPlaceFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/DiskTable.h"
#include "writer/tools/CToolRunner.h"

namespace inplacetest {

// Needs at least the program name in argv. A program that cannot be started returns false and
// leaves *out untouched, whereas one that ran and failed still fills it.
bool InPlaceFixture::Run(const std::vector<std::string>& argv, std::string* out, const std::string& input) {
    QProcess process;
    QStringList args;
    for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
    QString program = inplace::CToolRunner::Locate(QString::fromStdString(argv[0]));
    // Falls back to the bare name, which leaves the search through PATH to QProcess.
    if (program.isEmpty()) program = QString::fromStdString(argv[0]);
    process.start(program, args);
    if (!process.waitForStarted()) return false;
    if (!input.empty()) process.write(input.data(), static_cast<qint64>(input.size()));
    // Signals end of input even when nothing was written; a tool that reads its script from
    // standard input, as sfdisk does here, would otherwise keep waiting.
    process.closeWriteChannel();
    process.waitForFinished(300000);
    const QByteArray output = process.readAllStandardOutput();
    // Copied before the exit code is looked at, so that CheckFileSystem can report what a failing
    // checker printed.
    if (out) *out = output.toStdString();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed (%d): %s%s\n", argv[0].c_str(), process.exitCode(), output.constData(),
                     process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Stops at the first tool not found and names only that one; *missing is written only on failure
// and must not be null.
bool InPlaceFixture::HaveTools(std::initializer_list<const char*> names, std::string* missing) {
    for (const char* name : names)
        if (inplace::CToolRunner::Locate(QString::fromLatin1(name)).isEmpty()) {
            *missing = name;
            return false;
        }
    return true;
}

void InPlaceFixture::SetUp() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/dw-inplace-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    m_dir = folder;
    m_disks = m_dir + "/disks";
    ::mkdir(m_disks.c_str(), 0755);
    std::ofstream(m_disks + "/disks.ini").close();
    platform::SetDisksFolder(m_disks);
}

void InPlaceFixture::TearDown() {
    // m_dir is still empty if mkdtemp failed, and then there is nothing to remove.
    if (!m_dir.empty()) Run({"rm", "-rf", m_dir});
}

std::string InPlaceFixture::MakeDisk(int number, uint64_t bytes, const std::string& script, uint32_t sectorSize) {
    const std::string name = "disk" + std::to_string(number) + ".img";
    const std::string path = m_disks + "/" + name;
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
    EXPECT_GE(fd, 0);
    // Extending the empty file leaves one large hole, so the image takes up hardly any space until
    // something is written to it.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
    ::close(fd);
    if (!script.empty()) {
        std::vector<std::string> argv{"sfdisk", "-q"};
        // sfdisk assumes 512-byte sectors for an image file, so the option is passed only for
        // other sizes. Start and size values in the script count sectors of this size.
        if (sectorSize != 512) argv.insert(argv.end(), {"--sector-size", std::to_string(sectorSize)});
        argv.push_back(path);
        EXPECT_TRUE(Run(argv, nullptr, script));
    }
    // Appends, so disks made earlier in the test keep their sections. The table is closed before
    // the reload so that the new section has reached the file.
    std::ofstream table(m_disks + "/disks.ini", std::ios::app);
    table << "[Disk" << number << "]\nImage=" << name << "\nSectorSize=" << sectorSize << "\n";
    table.close();
    platform::ReloadDiskTable();
    return path;
}

void InPlaceFixture::MakeFileSystem(const std::string& image, const std::string& kind, uint64_t offset, uint64_t length,
                                    const std::string& label, uint32_t sectorSize) {
    const std::string ss = std::to_string(sectorSize);
    // The partition's start in sectors, stored in the FAT and NTFS boot sectors: offset 1048576
    // with 512-byte sectors gives 2048.
    const std::string hidden = std::to_string(offset / sectorSize);
    if (kind == "fat16" || kind == "fat32") {
        // The digits after "fat" choose the FAT width, so "fat32" passes 32. The offset is given
        // in sectors but the size in KiB: 96 MiB becomes 98304.
        std::vector<std::string> argv{"mkfs.fat", "-F",      kind.substr(3),
                                      "-S",       ss,        "-h",
                                      hidden,     "--mbr=n", "--offset=" + std::to_string(offset / sectorSize)};
        if (!label.empty()) argv.insert(argv.end(), {"-n", label});
        argv.insert(argv.end(), {image, std::to_string(length / 1024)});
        ASSERT_TRUE(Run(argv));
    } else if (kind == "ext4") {
        // Unlike mkfs.fat, the offset here is in bytes; the size carries a "k" suffix so that it
        // is not read as a count of file system blocks.
        std::vector<std::string> argv{"mkfs.ext4", "-q", "-F", "-E", "offset=" + std::to_string(offset)};
        if (!label.empty()) argv.insert(argv.end(), {"-L", label});
        argv.insert(argv.end(), {image, std::to_string(length / 1024) + "k"});
        ASSERT_TRUE(Run(argv));
    } else {
        // Any other kind ends up here as NTFS. mkntfs has no offset option, so the volume is made
        // in a file of its own and then copied into place.
        const std::string part = m_dir + "/part.img";
        ASSERT_TRUE(Run({"truncate", "-s", std::to_string(length), part}));
        std::vector<std::string> argv{"mkntfs", "-F", "-Q", "-q", "-s", ss, "-p", hidden};
        if (!label.empty()) argv.insert(argv.end(), {"-L", label});
        argv.push_back(part);
        ASSERT_TRUE(Run(argv));
        // notrunc keeps the image beyond the partition, and seek_bytes makes seek a byte offset.
        // With sparse, blocks of zeros are skipped instead of written, so the image keeps whatever
        // it held there.
        ASSERT_TRUE(Run({"dd", "if=" + part, "of=" + image, "bs=1M", "conv=notrunc,sparse", "oflag=seek_bytes",
                         "seek=" + std::to_string(offset), "status=none"}));
        ::unlink(part.c_str());
    }
}

void InPlaceFixture::FillPattern(const std::string& image, uint64_t offset, uint64_t length, uint8_t seed) {
    const int fd = ::open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> block(64 * 1024);
    // The shift by 9 makes 512-byte sectors differ: with seed 3, byte 0 is 3 and byte 512 is 4,
    // where i * 131 alone would repeat every 256 bytes.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 9));
    for (uint64_t done = 0; done < length; done += block.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), length - done));
        // Stamps each 64 KiB block with its distance from the start of the range, so that blocks
        // differ from one another too.
        std::memcpy(block.data(), &done, sizeof done);
        ASSERT_EQ(::pwrite(fd, block.data(), n, static_cast<off_t>(offset + done)), static_cast<ssize_t>(n));
    }
    ::close(fd);
}

std::map<std::string, std::string> InPlaceFixture::Probe(const std::string& image, uint64_t offset) {
    std::string out;
    // The result is ignored on purpose: blkid also exits with an error when it recognises nothing,
    // and the map then stays empty.
    Run({"blkid", "-p", "-O", std::to_string(offset), "-o", "export", image}, &out);
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value;  // export form: backslash before spaces and other specials
        for (size_t i = eq + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        values[line.substr(0, eq)] = value;
        start = end + 1;
    }
    return values;
}

bool InPlaceFixture::CheckFileSystem(const std::string& image, const std::string& type, uint64_t offset,
                                     uint64_t length, std::string* report) {
    std::string out;
    if (type == "ext4" || type == "ext2" || type == "ext3") {
        const bool clean = Run({"e2fsck", "-f", "-n", image + "?offset=" + std::to_string(offset)}, &out);
        if (report) *report = out;
        return clean;
    }
    // fsck.fat and ntfsfix take no offset: they check a copy of the partition's bytes.
    const std::string part = m_dir + "/check.img";
    ::unlink(part.c_str());
    // If the copy fails, *report is left as it was. Both skip and count are in bytes here.
    if (!Run({"dd", "if=" + image, "of=" + part, "bs=1M", "iflag=skip_bytes,count_bytes", "conv=sparse",
              "skip=" + std::to_string(offset), "count=" + std::to_string(length), "status=none"}))
        return false;
    // Every type other than vfat and the ext family is checked as NTFS.
    const bool clean = type == "vfat" ? Run({"fsck.fat", "-n", part}, &out) : Run({"ntfsfix", "-n", part}, &out);
    ::unlink(part.c_str());
    if (report) *report = out;
    return clean;
}

std::string InPlaceFixture::Sha256(const std::string& image, uint64_t offset, uint64_t length) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const int fd = ::open(image.c_str(), O_RDONLY);
    // An image that cannot be opened gives an empty string, not the digest of no data.
    if (fd < 0) return {};
    std::vector<char> block(1 << 20);
    for (uint64_t done = 0; done < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), length - done));
        const ssize_t got = ::pread(fd, block.data(), n, static_cast<off_t>(offset + done));
        if (got <= 0) break;
        hash.addData(block.data(), static_cast<int>(got));
        // Advances by what was actually read, so a short read continues at the right place.
        done += static_cast<uint64_t>(got);
    }
    ::close(fd);
    return hash.result().toHex().toStdString();
}

uint64_t InPlaceFixture::Allocated(const std::string& image) {
    struct stat st {};
    return ::stat(image.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
}

std::vector<uint8_t> InPlaceFixture::ReadBytes(const std::string& image, uint64_t offset, size_t length) {
    // Starts out zeroed, so the result has the requested length even if the image cannot be opened
    // or ends early.
    std::vector<uint8_t> bytes(length, 0);
    const int fd = ::open(image.c_str(), O_RDONLY);
    if (fd >= 0) {
        const ssize_t got = ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
        (void)got;
        ::close(fd);
    }
    return bytes;
}

}  // namespace inplacetest
