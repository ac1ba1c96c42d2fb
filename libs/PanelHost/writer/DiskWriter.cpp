#include "DiskWriter.h"

#include <QProcess>
#include <QStringList>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "DeviceItems.h"
#include "LogWriter.h"
#include "platform/DiskTable.h"
#include "platform/WinDisk.h"

namespace panelhost {

namespace {
constexpr int64_t kChunk = 1 << 20;

class DiskHandle {
public:
    DiskHandle(const std::string& path, bool write) {
        m_handle = CreateFileA(path.c_str(), GENERIC_READ | (write ? DWORD(GENERIC_WRITE) : DWORD(0)),
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~DiskHandle() {
        if (IsOpen()) {
            FlushFileBuffers(m_handle);
            CloseHandle(m_handle);
        }
    }
    bool IsOpen() const { return m_handle && m_handle != INVALID_HANDLE_VALUE; }
    bool Seek(int64_t offset) {
        LARGE_INTEGER distance;
        distance.QuadPart = offset;
        return SetFilePointerEx(m_handle, distance, nullptr, FILE_BEGIN);
    }
    bool Write(const void* data, DWORD size) {
        DWORD done = 0;
        return WriteFile(m_handle, data, size, &done, nullptr) && done == size;
    }
    bool Read(void* data, DWORD size) {
        DWORD done = 0;
        return ReadFile(m_handle, data, size, &done, nullptr) && done == size;
    }
    DiskHandle(const DiskHandle&) = delete;
    DiskHandle& operator=(const DiskHandle&) = delete;

private:
    HANDLE m_handle = nullptr;
};

bool AllZero(const std::vector<uint8_t>& data, size_t size) {
    return std::all_of(data.begin(), data.begin() + static_cast<long>(size), [](uint8_t b) { return b == 0; });
}

// Runs a tool with an argument list; true when it ran and answered 0.
bool RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        CLogWriter::Log("PanelHost: cannot start %s", program.toUtf8().constData());
        return false;
    }
    process.waitForFinished(300000);
    const QByteArray output = process.readAll();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        CLogWriter::Log("PanelHost: %s failed (%d): %s", program.toUtf8().constData(), process.exitCode(),
                        output.constData());
        return false;
    }
    return true;
}

bool MakeSizedFile(const std::string& file, int64_t length) {
    int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, length) == 0;
    ::close(fd);
    return ok;
}
}  // namespace

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dw-panelhost-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (::mkdtemp(buffer.data())) m_path = buffer.data();
}

TempFolder::~TempFolder() {
    if (m_path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

int CopyFileToDisk(const std::string& devicePath, int64_t offset, int64_t length, const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kFailDiskRead;
    DiskHandle disk(devicePath, true);
    int result = 0;
    if (!disk.IsOpen() || !disk.Seek(offset)) result = kFailDiskWrite;
    std::vector<uint8_t> buffer(kChunk);
    for (int64_t done = 0; result == 0 && done < length; done += kChunk) {
        const size_t size = static_cast<size_t>(std::min<int64_t>(kChunk, length - done));
        ssize_t got = ::pread(fd, buffer.data(), size, done);
        if (got < 0) {
            result = kFailDiskRead;
            break;
        }
        std::fill(buffer.begin() + got, buffer.begin() + static_cast<long>(size), 0);
        if (!disk.Write(buffer.data(), static_cast<DWORD>(size))) result = kFailDiskWrite;
    }
    ::close(fd);
    return result;
}

int CopyDiskToFile(const std::string& devicePath, int64_t offset, int64_t length, const std::string& file) {
    DiskHandle disk(devicePath, false);
    if (!disk.IsOpen() || !disk.Seek(offset)) return kFailDiskRead;
    int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return kFailDiskRead;
    int result = ::ftruncate(fd, length) == 0 ? 0 : kFailDiskRead;
    std::vector<uint8_t> buffer(kChunk);
    for (int64_t done = 0; result == 0 && done < length; done += kChunk) {
        const size_t size = static_cast<size_t>(std::min<int64_t>(kChunk, length - done));
        if (!disk.Read(buffer.data(), static_cast<DWORD>(size))) {
            result = kFailDiskRead;
            break;
        }
        if (AllZero(buffer, size)) continue;  // the file stays sparse there
        if (::pwrite(fd, buffer.data(), size, done) != static_cast<ssize_t>(size)) result = kFailDiskRead;
    }
    ::close(fd);
    return result;
}

int ZeroDiskRange(const std::string& devicePath, int64_t offset, int64_t length) {
    DiskHandle disk(devicePath, true);
    if (!disk.IsOpen()) return kFailDiskWrite;
    std::vector<uint8_t> buffer(kChunk);
    const std::vector<uint8_t> zeros(kChunk, 0);
    for (int64_t done = 0; done < length; done += kChunk) {
        const DWORD size = static_cast<DWORD>(std::min<int64_t>(kChunk, length - done));
        if (!disk.Seek(offset + done) || !disk.Read(buffer.data(), size)) return kFailDiskRead;
        if (AllZero(buffer, size)) continue;
        if (!disk.Seek(offset + done) || !disk.Write(zeros.data(), size)) return kFailDiskWrite;
    }
    return 0;
}

int MakeFileSystemImage(const std::string& file, int64_t length, int fileSystem, const QString& label,
                        int64_t hiddenSectors, unsigned sectorSize) {
    if (!MakeSizedFile(file, length)) return kFailMakeFileSystem;
    const QString path = QString::fromStdString(file);
    QStringList args;
    QString program;
    switch (fileSystem) {
    case devmodel::kFsFat16:
    case devmodel::kFsFat32:
        program = QStringLiteral("mkfs.fat");
        args << QStringLiteral("-F") << (fileSystem == devmodel::kFsFat32 ? QStringLiteral("32") : QStringLiteral("16"))
             << QStringLiteral("-S") << QString::number(sectorSize) << QStringLiteral("-h")
             << QString::number(hiddenSectors);
        if (!label.isEmpty()) args << QStringLiteral("-n") << label;
        args << path;
        break;
    case devmodel::kFsNtfs:
        program = QStringLiteral("mkntfs");
        args << QStringLiteral("-F") << QStringLiteral("-Q") << QStringLiteral("-q") << QStringLiteral("-s")
             << QString::number(sectorSize) << QStringLiteral("-p") << QString::number(hiddenSectors);
        if (!label.isEmpty()) args << QStringLiteral("-L") << label;
        args << path;
        break;
    case devmodel::kFsExt4:
        program = QStringLiteral("mkfs.ext4");
        args << QStringLiteral("-F") << QStringLiteral("-q");
        if (!label.isEmpty()) args << QStringLiteral("-L") << label;
        args << path;
        break;
    default:
        return kFailNotSupported;
    }
    return RunTool(program, args) ? 0 : kFailMakeFileSystem;
}

int SetFileSystemLabel(const std::string& file, int fileSystem, const QString& label) {
    const QString path = QString::fromStdString(file);
    switch (fileSystem) {
    case devmodel::kFsFat12:
    case devmodel::kFsFat16:
    case devmodel::kFsFat32:
        // An empty label is cleared with the reset option.
        if (label.isEmpty()) return RunTool(QStringLiteral("fatlabel"), {QStringLiteral("-r"), path}) ? 0 : kFailLabel;
        return RunTool(QStringLiteral("fatlabel"), {path, label}) ? 0 : kFailLabel;
    case devmodel::kFsNtfs:
        return RunTool(QStringLiteral("ntfslabel"), {QStringLiteral("--force"), path, label}) ? 0 : kFailLabel;
    case devmodel::kFsExt2:
    case devmodel::kFsExt3:
    case devmodel::kFsExt4:
        return RunTool(QStringLiteral("e2label"), {path, label}) ? 0 : kFailLabel;
    default:
        return kFailNotSupported;
    }
}

int SetDriveLetterAt(int diskNumber, int64_t offset, char letter) {
    platform::ReloadDiskTable();
    for (const platform::VolumeRecord& volume : platform::ListVolumes()) {
        if (volume.diskNumber != diskNumber || static_cast<int64_t>(volume.offset) != offset) continue;
        if (letter) {
            // The letter leaves any other volume that still holds it.
            platform::VolumeRecord holder;
            if (platform::FindVolumeByLetter(letter, &holder) && !(holder.guid == volume.guid))
                platform::SetVolumeLetter(holder, 0);
        }
        return platform::SetVolumeLetter(volume, letter) ? 0 : kFailDriveLetter;
    }
    return kFailDriveLetter;
}

}  // namespace panelhost
