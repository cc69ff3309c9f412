// kelvane-zip: creates or updates a ZIP archive with the engine's TZipWriter;
// with -t, -l or -x it tests, lists or extracts one (ReadCommands.h).
//
//   kelvane-zip [-0..-9] [-r] [-j] [-q] [-u|--replace|--freshen]
//               [--password-file FILE] [--aes] ARCHIVE ENTRY...
//
// Entries are what the component's FilesList takes: files, and folders with
// a mask ("docs/*", "src/*.cpp"); a bare folder stands for "folder/*". Paths are stored relative to
// the current folder (files outside it under their whole path without the leading "/"), or not at
// all with -j. The password is never taken from the command line, where every user of the machine
// can read it: it comes from the first line of --password-file or from KELVANE_ZIP_PASSWORD.
// --aes encrypts with AES-256 in place of the traditional cipher, and needs a password.
//
// Standard output gets one line, the number of files compressed; messages go
// to standard error, one per entry that named no file and per file or folder
// that could not be read (these are left out, the archive holds the rest).
// When standard error is a terminal it also shows one line of progress,
// drawn over itself and taken away at the end (TerminalProgress.h); -q, or
// standard error on a file or pipe, leaves it out, so scripts and logs get
// only the messages.
// Exit codes: 0 done; 1 done, but some entries named no file or could not be
// read, or the archive updated was damaged and members it announced were not
// found (they are not in the archive written); 2 usage error, or an encrypted
// member would be replaced without a password; 3 cancelled (SIGINT, SIGTERM,
// SIGHUP); 4 the archive could not be written (the old one is then
// unchanged), among them an archive that is a volume of a multi-volume set.
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "zip/ZipErrors.h"
#include "zip/ZipWriter.h"
#include "zip/io/FileUtils.h"
#include "zip/tools/kelvane-zip/Password.h"
#include "zip/tools/kelvane-zip/ReadCommands.h"
#include "zip/tools/kelvane-zip/TerminalProgress.h"

namespace {

using kelvane::zip::TZipWriter;

constexpr int kExitOk = 0;
constexpr int kExitIncomplete = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 3;
constexpr int kExitFailed = 4;

std::atomic<bool> g_stopRequested{false};

extern "C" void OnStopSignal(int) {
    g_stopRequested = true;
}

const char* kUsage =
    "Usage: kelvane-zip [-0..-9] [-r] [-j] [-q] [-u|--replace|--freshen]\n"
    "                   [--password-file FILE] [--aes] ARCHIVE ENTRY...\n"
    "       kelvane-zip -t [--password-file FILE] ARCHIVE\n"
    "       kelvane-zip -l ARCHIVE\n"
    "       kelvane-zip -x [-d FOLDER] [-o] [--password-file FILE] ARCHIVE [MASK...]\n"
    "\n"
    "Creates ARCHIVE, or updates it when it exists, from the ENTRYs: files,\n"
    "folders (all their files), or folders with a mask such as src/*.cpp (quote\n"
    "masks from the shell).\n"
    "\n"
    "  -0 .. -9            compression level (default 8)\n"
    "  -r                  search the sub-folders of folder entries too\n"
    "  -j                  store names without their folders\n"
    "  -q                  show no progress line\n"
    "  -u                  update: recompress members whose files are newer (default)\n"
    "  --replace           recompress every member whose file is listed\n"
    "  --freshen           only recompress existing members, add no new files\n"
    "  --password-file F   encrypt with the password on the first line of F\n"
    "  --aes               encrypt with AES-256 (WinZip AE-2) rather than the\n"
    "                      traditional ZIP cipher; needs a password. 7-Zip and\n"
    "                      bsdtar read such members, unzip does not\n"
    "  -h, --help          show this help\n"
    "\n"
    "  -t                  test every member: data inflated and decrypted, CRC-32\n"
    "                      (an AES member's authentication code), sizes and headers\n"
    "                      compared; names each damaged member\n"
    "  -l                  list the members: size, packed size, method and encryption,\n"
    "                      local date-time, name\n"
    "  -x                  extract the members (those matching a MASK, when given)\n"
    "  -d FOLDER           extract into FOLDER (made when missing; default: here)\n"
    "  -o                  overwrite existing files (default: keep them)\n"
    "\n"
    "The password may also come from the environment variable KELVANE_ZIP_PASSWORD;\n"
    "it is never taken from the command line, where other users could read it.\n"
    "An encrypted member is replaced only when a password is given. Members kept\n"
    "from the archive stay as they were encrypted, whatever --aes says.\n"
    "On a terminal, standard error shows one line of progress (files, bytes,\n"
    "percent, speed, time left) that is cleared at the end.\n"
    "Prints the number of files compressed. Files and folders that cannot be read\n"
    "are left out and named on standard error. Exit codes: 0 done, 1 done, but some\n"
    "entries named no file or could not be read, or ARCHIVE was damaged and some of\n"
    "its members could not be found (they are not in the archive written), 2 usage\n"
    "error (--aes without a password among them) or an encrypted member would be\n"
    "replaced without a password, 3 cancelled, 4 the archive could not be written\n"
    "(an existing archive is then left unchanged), among them an ARCHIVE that is\n"
    "one volume of a multi-volume set.\n"
    "\n"
    "Extraction never writes outside FOLDER (absolute names, drive letters, '..',\n"
    "empty components and paths through a symbolic link are refused), never makes\n"
    "links, devices or FIFOs, restores times and the permission bits 0777 only,\n"
    "and puts a file under its name only once it is complete and its CRC (an AES\n"
    "member's authentication code) checked.\n"
    "Exit codes of -t, -l and -x: 0 done, every member sound; 2 usage error;\n"
    "3 cancelled; 4 the archive cannot be read; 5 some members are damaged (-t),\n"
    "or were refused, kept, damaged or not written (-x).\n";

int UsageError(const std::string& message) {
    std::cerr << "kelvane-zip: " << message << "\n"
              << "Try 'kelvane-zip -h' for help.\n";
    return kExitUsage;
}

// The terminal's width in columns, 0 when it does not say.
std::size_t TerminalWidth(int fd) {
    winsize size{};
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    // The usage covers every command; -t, -l and -x read archives.
    bool readCommand = false;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return kExitOk;
        }
        readCommand = readCommand || kelvane::zip::tool::IsReadCommand(arg);
    }
    if (readCommand)
        return kelvane::zip::tool::RunReadCommand(argc, argv);

    TZipWriter writer;
    writer.PackLevel = 8;  // the console's default too
    bool recurse = false;
    bool junkPaths = false;
    bool quiet = false;
    int actions = 0;
    bool aes = false;
    std::string passwordFile;
    std::vector<std::string> operands;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!operands.empty() || arg == "--" || arg.empty() || arg[0] != '-') {
            if (arg == "--" && operands.empty()) {
                for (++i; i < argc; ++i) operands.emplace_back(argv[i]);
                break;
            }
            operands.push_back(arg);
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return kExitOk;
        }
        if (arg.size() == 2 && arg[1] >= '0' && arg[1] <= '9') {
            writer.PackLevel = arg[1] - '0';
        } else if (arg == "-r") {
            recurse = true;
        } else if (arg == "-j") {
            junkPaths = true;
        } else if (arg == "-q") {
            quiet = true;
        } else if (arg == "-u") {
            writer.ZipAction = kelvane::zip::TZipAction::zaUpdate;
            ++actions;
        } else if (arg == "--replace") {
            writer.ZipAction = kelvane::zip::TZipAction::zaReplace;
            ++actions;
        } else if (arg == "--freshen") {
            writer.ZipAction = kelvane::zip::TZipAction::zaFreshen;
            ++actions;
        } else if (arg == "--aes") {
            aes = true;
        } else if (std::string error;
                   kelvane::zip::tool::TakePasswordOption(argc, argv, i, passwordFile, error)) {
            if (!error.empty())
                return UsageError(error);
        } else {
            return UsageError("unknown option " + arg);
        }
    }
    if (actions > 1)
        return UsageError("give only one of -u, --replace and --freshen");
    if (operands.size() < 2)
        return UsageError(operands.empty() ? "no archive given" : "no entries given");

    if (!kelvane::zip::tool::LoadPassword(passwordFile, writer.Password))
        return kExitUsage;
    if (aes && writer.Password.empty())
        return UsageError("--aes needs a password (--password-file or KELVANE_ZIP_PASSWORD)");
    if (aes)
        writer.EncryptionMethod = kelvane::zip::TEncryptionMethod::Aes256;

    std::string cwd;
    try {
        cwd = kelvane::zip::CurrentFolder();
    } catch (const std::exception& e) {
        std::cerr << "kelvane-zip: " << e.what() << "\n";
        return kExitFailed;
    }
    if (!cwd.empty() && cwd.back() == '/')
        cwd.pop_back();

    bool incomplete = false;
    for (std::size_t k = 1; k < operands.size(); ++k) {
        const std::string entry = kelvane::zip::AbsoluteLexical(operands[k], cwd);
        // A bare folder means all of its files (and, with -r, its sub-folders'),
        // as operators expect of an archiver.
        if (kelvane::zip::DirectoryExists(entry)) {
            writer.FilesList.push_back((entry.ends_with('/') ? entry : entry + "/") + "*");
            continue;
        }
        writer.FilesList.push_back(entry);
    }

    if (junkPaths) {
        writer.SetStorePaths(false);
    } else {
        writer.SetRootDir(cwd + "/");
        writer.SetRelativePaths(true);
    }
    writer.Recurse = recurse;
    writer.SetZipName(kelvane::zip::AbsoluteLexical(operands[0], cwd));
    // The progress line: the files compressed (their number known once the
    // update pass has decided which members to recompress) and the bytes
    // read of the writer's total.
    std::optional<kelvane::zip::tool::TTerminalProgress> progress;
    if (!quiet && ::isatty(STDERR_FILENO) == 1)
        progress.emplace(std::cerr, SteadySeconds, TerminalWidth(STDERR_FILENO));
    kelvane::zip::tool::TProgressFigures figures;
    const auto showProgress = [&] {
        if (!progress)
            return;
        figures.bytesDone = writer.BytesDone();
        figures.bytesTotal = writer.TotalBytes();
        progress->Update(figures);
    };
    const auto clearProgress = [&] {
        if (progress)
            progress->Clear();
    };
    if (progress) {
        writer.OnStartZipInfo = [&](TZipWriter&, int files, std::int64_t,
                                    kelvane::zip::TEndCentral&, bool&) {
            figures.filesTotal = figures.filesDone + files;
            showProgress();
        };
        writer.OnTotalPercentDone = [&](kelvane::zip::TZipReader&, int) { showProgress(); };
        writer.OnEndZip = [&](TZipWriter&, const std::string&, std::uint64_t, std::uint64_t,
                              std::int64_t) {
            ++figures.filesDone;
            showProgress();
        };
    }
    writer.OnNoSuchFile = [&](TZipWriter&, const std::string& name) {
        clearProgress();
        std::cerr << "kelvane-zip: no such file: " << name << "\n";
        incomplete = true;
    };
    writer.OnCannotRead = [&](TZipWriter&, const std::string& name, const std::string& reason) {
        clearProgress();
        std::cerr << "kelvane-zip: cannot read " << name << ": " << reason << "\n";
        incomplete = true;
    };
    writer.OnMembersMissing = [&](TZipWriter& sender, std::uint64_t announced,
                                  std::uint64_t found) {
        clearProgress();
        std::cerr << "kelvane-zip: " << sender.ZipName() << " was damaged: " << found << " of the "
                  << announced << " members it announced were found, " << announced - found
                  << " could not be found and were not carried over\n";
        incomplete = true;
    };
    // Replacing an encrypted member by plain data would publish what its
    // owner protected; without a password that is refused, never done quietly.
    writer.OnLoseEncryption = [](TZipWriter&, const std::string&, bool& refuse) { refuse = true; };

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    writer.DoProcessMessages = true;
    writer.ProcessMessages = [&] {
        if (g_stopRequested)
            writer.RequestCancel();
    };

    try {
        const int compressed = writer.Zip();
        clearProgress();
        std::cout << compressed << "\n";
    } catch (const kelvane::zip::EUserCanceled& e) {
        clearProgress();
        std::cerr << "kelvane-zip: " << e.what() << "\n";
        return kExitCancelled;
    } catch (const kelvane::zip::EEncryptionLost& e) {
        clearProgress();
        std::cerr << "kelvane-zip: the member \"" << e.MemberName()
                  << "\" is encrypted; give its password (--password-file or "
                     "KELVANE_ZIP_PASSWORD) to replace it. The archive is unchanged.\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        clearProgress();
        std::cerr << "kelvane-zip: " << e.what() << "\n";
        return kExitFailed;
    }
    return incomplete ? kExitIncomplete : kExitOk;
}
