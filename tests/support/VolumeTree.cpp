/*
 * Copies folder trees between the host and a file system that lies in a byte range of an image
 * file. Both directions open the range as a device and a file system on top of it. Pushing walks
 * the host folder and flushes at the end, while pulling recurses through the volume's listings.
 * The first failure ends the copy with a reason in *why, and nothing copied before it is undone
 * here.
 */
#include "VolumeTree.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "CImageFileRange.h"
#include "IVolumeFiles.h"

namespace dwtest {

namespace {

namespace fs = std::filesystem;

// The caller owns the device and declares it before the result, so that the file system object
// working on it is destroyed first.
std::unique_ptr<volfs::IVolumeFiles> Open(volfs::CImageFileRange& device, const std::string& image, uint64_t offset,
                                          uint64_t length, bool writable, std::string* why) {
    if (!device.Open(image, offset, length, writable)) {
        *why = "cannot open " + image;
        return nullptr;
    }
    return volfs::OpenVolumeFiles(device, writable, why);
}

// Goes depth first, adding one name to both paths at each level. The host folder is made before
// the loop, so an empty folder is copied too.
bool PullFolder(volfs::IVolumeFiles& files, const volfs::FsPath& from, const fs::path& to, std::string* why) {
    std::vector<volfs::FsEntry> entries;
    if (files.List(from, &entries) != volfs::FsStatus::Ok) {
        *why = files.Why();
        return false;
    }
    fs::create_directories(to);
    for (const volfs::FsEntry& entry : entries) {
        volfs::FsPath path = from;
        path.push_back(entry.name);
        if (entry.folder) {
            if (!PullFolder(files, path, to / entry.name, why)) return false;
            continue;
        }
        std::vector<uint8_t> bytes;
        if (files.Read(path, 1ull << 30, &bytes) != volfs::FsStatus::Ok) {
            *why = files.Why();
            return false;
        }
        std::ofstream out(to / entry.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) {
            *why = "cannot write " + (to / entry.name).string();
            return false;
        }
    }
    return true;
}

}  // namespace

bool PushTree(const std::string& folder, const std::string& image, uint64_t offset, uint64_t length, std::string* why) {
    volfs::CImageFileRange device;
    std::unique_ptr<volfs::IVolumeFiles> files = Open(device, image, offset, length, true, why);
    if (!files) return false;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        volfs::FsPath path;
        // The path is taken relative to the pushed folder and split by name: /t/a/b.txt under /t
        // becomes "a", "b.txt".
        for (const fs::path& part : fs::relative(it->path(), folder)) path.push_back(part.string());
        volfs::FsStatus status;
        if (it->is_directory()) {
            status = files->MakeFolder(path);
            // A folder already on the volume is merged into, not refused. The walk gives a folder
            // before its contents, so parents are there when files are written.
            if (status == volfs::FsStatus::Exists) status = volfs::FsStatus::Ok;
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            status = files->Write(path, bytes, false);
        }
        if (status != volfs::FsStatus::Ok) {
            *why = it->path().string() + ": " + files->Why();
            return false;
        }
    }
    // A failed listing leaves the loop just as the end of the tree does; only the error code tells
    // them apart.
    if (error) {
        *why = "cannot list " + folder + ": " + error.message();
        return false;
    }
    if (!files->Flush()) {
        *why = files->Why();
        return false;
    }
    return true;
}

bool PullTree(const std::string& image, uint64_t offset, uint64_t length, const std::string& folder, std::string* why) {
    volfs::CImageFileRange device;
    std::unique_ptr<volfs::IVolumeFiles> files = Open(device, image, offset, length, false, why);
    // The empty path stands for the volume's root, whose contents land directly in `folder`.
    return files && PullFolder(*files, {}, folder, why);
}

}  // namespace dwtest
