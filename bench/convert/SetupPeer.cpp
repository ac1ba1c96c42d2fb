/*
 * Converts a copy of the master disk with command-line tools and checks the outcome. CommandsOf
 * turns a PeerStep into command lines, and Steps walks the steps in enum order, handing each
 * command to a callback: RunPeer's can measure peak memory, TracePeer's runs it under strace. The
 * steps share the aside folder, which the first two fill, mcopy reads and the flush step removes,
 * so they cannot be reordered. The first failing command ends the run and leaves the image half
 * converted. Converted stands apart and compares a finished image with the master's reference
 * folder.
 */
#include "SetupPeer.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "BenchKit.h"
#include "WriteTrace.h"

namespace setupdisk {

// Indexed by PeerStep, so the order here has to follow the enum.
const char* const kPeerStepNames[kPeerSteps] = {"recovery", "bootfiles", "sgdisk", "mkfs", "mcopy", "flush"};

namespace {

namespace fs = std::filesystem;

// Runs a program found on PATH, its standard output into `out` (made), standard error shown;
// true on exit status 0.
bool SpawnTo(const std::vector<std::string>& argv, const std::string& out) {
    // Holds pointers into argv's strings, closed by the null that posix_spawnp needs to find the
    // end.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number directly; after a failure there is no child to wait
    // for.
    if (rc != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One command of a step: its argument list and, for ntfscat, the file its output goes to.
struct Command {
    std::vector<std::string> argv;
    // Empty when the command's standard output is not kept; the callbacks choose between Spawn and
    // SpawnTo by it.
    std::string out;
};

// Where a file below C:'s Windows\Boot goes on the EFI system partition.
std::string EspPathOf(const std::string& bootFile) {
    // Windows/Boot/EFI/bootmgfw.efi becomes EFI/Microsoft/Boot/bootmgfw.efi, while
    // Windows/Boot/Fonts/a.ttf keeps its subfolder as EFI/Microsoft/Boot/Fonts/a.ttf. The path
    // must begin with Windows/Boot/, because the second case cuts that many characters without
    // looking.
    const std::string efi = "Windows/Boot/EFI/", boot = "Windows/Boot/";
    if (bootFile.rfind(efi, 0) == 0) return "EFI/Microsoft/Boot/" + bootFile.substr(efi.size());
    return "EFI/Microsoft/Boot/" + bootFile.substr(boot.size());  // Fonts/..., Resources/...
}

// Only builds the argument lists and runs nothing. kFlush falls to the default and gets an empty
// list, as Steps does that work itself.
std::vector<Command> CommandsOf(PeerStep step, const Master& master, const std::string& image, const std::string& aside,
                                const std::string& bcdTemplate) {
    std::vector<Command> commands;
    const std::string offset = std::to_string(kSystemStart);
    switch (step) {
    case kRecovery:
        for (const std::string& f : master.recoveryFiles)
            commands.push_back({{"ntfscat", master.systemNtfs, "/" + f}, aside + "/" + f});
        break;
    case kBootFiles:
        for (const std::string& f : master.bootFiles)
            commands.push_back({{"ntfscat", master.windowsNtfs, "/" + f}, aside + "/" + EspPathOf(f)});
        // Has to follow the loop: the source of this cp is a file that one of the ntfscat commands
        // above writes.
        commands.push_back({{"cp", aside + "/EFI/Microsoft/Boot/bootmgfw.efi", aside + "/EFI/Boot/bootx64.efi"}, ""});
        commands.push_back({{"cp", bcdTemplate, aside + "/EFI/Microsoft/Boot/BCD"}, ""});
        break;
    case kTable:
        commands.push_back({{"sgdisk", "-g", "-t", "1:ef00", image}, ""});
        break;
    // The offsets here are in 512-byte sectors: 1 MiB / 512 = 2048. Clusters are 8 x 512 = 4096
    // bytes, and a 500 MiB partition gives a size of 512000.
    case kFormat:
        // 4 KiB clusters, the partition's sectors before it as hidden sectors, its size in KiB.
        commands.push_back(
            {{"mkfs.fat", "-F", "32", "-S", "512", "-s", "8", "-h", std::to_string(kSystemStart / 512), "--offset",
              std::to_string(kSystemStart / 512), image, std::to_string(master.systemBytes / 1024)},
             ""});
        break;
    case kCopy:
        // The number after @@ is in bytes, 1048576, unlike the sector count given to mkfs.fat.
        commands.push_back(
            {{"mcopy", "-s", "-i", image + "@@" + offset, aside + "/EFI", aside + "/Recovery", "::/"}, ""});
        break;
    default:
        break;
    }
    return commands;
}

// The folders of the aside tree, and what is copied into it without a tool of its own.
bool PrepareAside(const Master& master, const std::string& aside) {
    // ntfscat's output files are opened with O_CREAT, which makes no parent folders, so each one
    // must exist before the first command. Old contents go first, or mcopy would carry them onto
    // the partition.
    std::error_code error;
    fs::remove_all(aside, error);
    for (const std::string& f : master.recoveryFiles) fs::create_directories(fs::path(aside + "/" + f).parent_path());
    for (const std::string& f : master.bootFiles)
        fs::create_directories(fs::path(aside + "/" + EspPathOf(f)).parent_path());
    fs::create_directories(aside + "/EFI/Boot");
    return !error;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs every step; run(command) runs one command.
template <typename RunOne>
PeerRun Steps(const Master& master, const std::string& image, const std::string& aside, const std::string& bcdTemplate,
              RunOne run) {
    // ok stays false until the last step is through; after an early return the failed step and
    // those behind it keep a time of 0.
    PeerRun result;
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    for (int s = 0; s < kPeerSteps; ++s) {
        // Started before PrepareAside, so making the folders counts towards the recovery step.
        const auto start = std::chrono::steady_clock::now();
        const PeerStep step = PeerStep(s);
        if (step == kRecovery && !PrepareAside(master, aside)) {
            result.failed = "the folder " + aside + " cannot be made";
            return result;
        }
        for (const Command& c : CommandsOf(step, master, image, aside, bcdTemplate))
            if (!run(c)) {
                result.failed =
                    c.argv[0] + " " + (c.argv.size() > 1 ? c.argv[1] : "") + " " + (c.argv.size() > 2 ? c.argv[2] : "");
                return result;
            }
        // Both the fsync and the removal of the aside folder fall inside this step's time.
        if (step == kFlush) {
            if (!benchkit::SyncFile(image)) {
                result.failed = "fsync of " + image;
                return result;
            }
            std::error_code error;
            fs::remove_all(aside, error);
        }
        result.stepMs[s] = Since(start);
    }
    result.ok = true;
    return result;
}

}  // namespace

PeerRun RunPeer(const Master& master, const std::string& image, const std::string& aside,
                const std::string& bcdTemplate, const std::string& peakFile) {
    long peak = 0;
    PeerRun run = Steps(master, image, aside, bcdTemplate, [&](const Command& c) {
        // Only the local argv gets the measuring wrapper; Steps names a failed command from c,
        // without it.
        const std::vector<std::string> argv = peakFile.empty() ? c.argv : benchkit::PeakArgs(c.argv, peakFile);
        // mkfs.fat warns that the image is larger than the file system it was given.
        const bool ok = c.out.empty() ? benchkit::Spawn(argv, std::string(), nullptr, c.argv[0] != "mkfs.fat")
                                      : SpawnTo(argv, c.out);
        // The largest single command counts, not the sum: peaks of 3000 and 5000 KiB give 5000.
        if (!peakFile.empty()) peak = std::max(peak, benchkit::PeakOf(peakFile));
        return ok;
    });
    run.peakRssKiB = peak;
    return run;
}

bool TracePeer(const Master& master, const std::string& image, const std::string& aside, const std::string& bcdTemplate,
               const std::string& traceFile, std::vector<std::pair<std::string, uint64_t>>* written) {
    benchkit::WrittenByPath all;
    bool traced = true;
    const PeerRun run = Steps(master, image, aside, bcdTemplate, [&](const Command& c) {
        // With -y strace prints the path behind each descriptor, which lets the bytes be added up
        // by file; -f includes child processes.
        std::vector<std::string> command = {
            "strace", "-f", "-y", "-qq", "-e", "trace=write,pwrite64,writev,pwritev,pwritev2", "-o", traceFile};
        command.insert(command.end(), c.argv.begin(), c.argv.end());
        ::unlink(traceFile.c_str());
        const bool ok =
            c.out.empty() ? benchkit::Spawn(command, std::string(), nullptr, true) : SpawnTo(command, c.out);
        // The old trace was unlinked before the command, so a file that opens here comes from this
        // command and no bytes are counted twice.
        std::ifstream probe(traceFile);
        traced = traced && bool(probe);
        for (const auto& [path, bytes] : benchkit::ReadWriteTrace(traceFile)) all[path] += bytes;
        return ok;
    });
    // Filled even when a step failed, with what was traced up to then.
    written->assign(all.begin(), all.end());
    return run.ok && traced;
}

bool Converted(const Master& master, const std::string& image, const std::string& scratch, std::string* why) {
    std::error_code error;
    fs::remove_all(scratch, error);
    fs::create_directories(scratch);
    // The table: the first partition an EFI system partition.
    const std::string info = scratch + "/sgdisk.txt";
    // The exit status is not needed: if sgdisk fails to print the partition's type, the search
    // below finds nothing and the check fails.
    SpawnTo({"sgdisk", "-i", "1", image}, info);
    std::ifstream infoFile(info);
    const std::string text{std::istreambuf_iterator<char>(infoFile), std::istreambuf_iterator<char>()};
    if (text.find("C12A7328-F81F-11D2-BA4B-00A0C93EC93B") == std::string::npos) {
        *why = "the first partition is not an EFI system partition";
        return false;
    }
    // The file system, checked by the plain checker on a copy of its range.
    const std::string bare = scratch + "/esp.fat";
    // The range is copied out because fsck.fat takes no offset; -n keeps it from changing
    // anything.
    if (!CopyRangeOut(image, kSystemStart, master.systemBytes, bare) || !benchkit::Spawn({"fsck.fat", "-n", bare})) {
        *why = "fsck.fat -n does not pass the EFI system partition";
        return false;
    }
    ::unlink(bare.c_str());
    // The files, read back.
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    const std::string at = image + "@@" + std::to_string(kSystemStart);
    if (!benchkit::Spawn({"mcopy", "-s", "-n", "-i", at, "::/EFI", "::/Recovery", scratch + "/"})) {
        *why = "mcopy cannot read \\EFI and \\Recovery back";
        return false;
    }
    std::vector<std::pair<std::string, std::string>> pairs;  // reference, read back
    for (const std::string& f : master.recoveryFiles) pairs.emplace_back(f, f);
    for (const std::string& f : master.bootFiles) pairs.emplace_back(f, EspPathOf(f));
    // bootmgfw.efi is compared twice, once under each of the two names it was stored as.
    pairs.emplace_back("Windows/Boot/EFI/bootmgfw.efi", "EFI/Boot/bootx64.efi");
    for (const auto& [reference, back] : pairs)
        if (!benchkit::Spawn({"cmp", "-s", master.reference + "/" + reference, scratch + "/" + back})) {
            *why = "\\" + back + " does not hold what " + reference + " held";
            return false;
        }
    // Only its presence is checked, since the master's reference folder is not where BCD came
    // from.
    if (!fs::exists(scratch + "/EFI/Microsoft/Boot/BCD")) {
        *why = "\\EFI\\Microsoft\\Boot\\BCD is missing";
        return false;
    }
    // Reached only on success; after a failed check the scratch folder stays until the next call
    // empties it.
    fs::remove_all(scratch, error);
    return true;
}

}  // namespace setupdisk
