// One file operation on a volume of disk 0 of a disks folder, through the platform's Windows file
// calls, run as its own process so that a test can end it at any write (the write-kill shim):
//   volumes_crash_child <disks folder> <stages folder> <command> <letter> <host file>
//     prepare    the folders X:\EFI\Microsoft\Boot, one by one
//     write      CreateFileA X:\EFI\Microsoft\Boot\x.efi (CREATE_ALWAYS), WriteFile of the host
//                file's bytes, CloseHandle
//     copy-tree  CreateDirectoryA X:\EFI\Vendor and X:\EFI\Vendor\Boot, CopyFileA of the host file
//                to X:\EFI\Vendor\Boot\bootx64.efi (what a conversion's boot-file step does)
// Before each call that changes the volume the disk image is copied to before-<n>.img in the
// stages folder (n from 1; outside the disks folder, so the shim neither counts nor ends those
// writes): what a kill test needs to know which change was in flight and what it started from.
// Exit status 0 on success, 1 with a message on failure.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/DiskTable.h"
#include "platform/WinDisk.h"
#include "platform/WinFile.h"
#include "support/ImageBytes.h"

namespace {

std::string g_image, g_stages;
int g_calls = 0;

// Takes the stage copy, then makes the call; false (with a message) when it failed.
bool Call(const std::string& what, const std::function<bool()>& call) {
    ++g_calls;
    if (!killtest::CopySparse(g_image, g_stages + "/before-" + std::to_string(g_calls) + ".img")) {
        std::fprintf(stderr, "the image could not be copied before %s\n", what.c_str());
        return false;
    }
    if (call()) return true;
    std::fprintf(stderr, "%s failed: error %u\n", what.c_str(), static_cast<unsigned>(GetLastError()));
    return false;
}

bool MakeFolder(const std::string& path) {
    return Call("CreateDirectoryA " + path, [&] { return CreateDirectoryA(path.c_str(), nullptr) != FALSE; });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s <disks> <stages> <command> <letter> <host file>\n", argv[0]);
        return 1;
    }
    platform::SetDisksFolder(argv[1]);
    g_stages = argv[2];
    const std::string command = argv[3], root = std::string(1, argv[4][0]) + ":\\", host = argv[5];
    platform::DiskRecord disk;
    if (!platform::FindDisk(0, &disk)) {
        std::fprintf(stderr, "the disks folder has no disk 0\n");
        return 1;
    }
    g_image = disk.imagePath;

    bool ok = false;
    if (command == "prepare") {
        ok = MakeFolder(root + "EFI") && MakeFolder(root + "EFI\\Microsoft") &&
             MakeFolder(root + "EFI\\Microsoft\\Boot");
    } else if (command == "write") {
        std::ifstream in(host, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string path = root + "EFI\\Microsoft\\Boot\\x.efi";
        HANDLE file = INVALID_HANDLE_VALUE;
        // The handle's data are written into the volume when it closes: two changes in all.
        ok = !bytes.empty() && Call("CreateFileA " + path, [&] {
            file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            return file != INVALID_HANDLE_VALUE;
        });
        // Several writes, so that the handle gathers its data as a program writing a file does.
        for (size_t at = 0; ok && at < bytes.size(); at += 64 * 1024) {
            const DWORD length = static_cast<DWORD>(std::min<size_t>(64 * 1024, bytes.size() - at));
            DWORD written = 0;
            ok = WriteFile(file, bytes.data() + at, length, &written, nullptr) && written == length;
            if (!ok) std::fprintf(stderr, "WriteFile failed: error %u\n", static_cast<unsigned>(GetLastError()));
        }
        ok = ok && Call("CloseHandle " + path, [&] { return CloseHandle(file) != FALSE; });
    } else if (command == "copy-tree") {
        const std::string target = root + "EFI\\Vendor\\Boot\\bootx64.efi";
        ok = MakeFolder(root + "EFI\\Vendor") && MakeFolder(root + "EFI\\Vendor\\Boot") &&
             Call("CopyFileA " + target, [&] { return CopyFileA(host.c_str(), target.c_str(), FALSE) != FALSE; });
    } else {
        std::fprintf(stderr, "unknown command %s\n", command.c_str());
    }
    return ok ? 0 : 1;
}
