/*
 * Parses the command line of -t, -l or -x and runs the matching engine object. RunList prints one
 * row per member from TZipReader. RunTest and RunExtract report each member through callbacks of
 * TZipTester and TZipExtractor, then turn the summary into an exit code. A stop signal sets
 * g_stopRequested, which the tester polls, and also cancels the extractor held in g_extractor
 * directly. EUserCanceled and every other std::exception are caught in RunReadCommand and become
 * exit codes 3 and 4.
 */
#include "zip/tools/kelvane-zip/ReadCommands.h"
#include "base/PrintableText.h"

#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "zip/ZipErrors.h"
#include "zip/ZipExtractor.h"
#include "zip/ZipReader.h"
#include "zip/ZipTester.h"
#include "zip/format/AesExtraField.h"
#include "zip/tools/kelvane-zip/Password.h"

namespace kelvane::zip::tool {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 3;
constexpr int kExitUnreadable = 4;
// The destination could not be made, or what was restored not flushed to
// disk: the run as a whole failed, as with an archive that cannot be read.
constexpr int kExitFileSystem = 4;

// Written by the signal handler and read by RunTest's polling callback. It is atomic because the
// handler can interrupt the main thread at any point.
std::atomic<bool> g_stopRequested{false};
// Non-null only while RunExtract is inside Extract, so the handler never reaches an extractor that
// has left scope.
std::atomic<TZipExtractor*> g_extractor{nullptr};

extern "C" void OnReadStopSignal(int) {
    g_stopRequested = true;
    if (TZipExtractor* extractor = g_extractor.load())
        extractor->RequestCancel();
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnReadStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int UsageError(const std::string& message) {
    std::cerr << "kelvane-zip: " << message << "\n"
              << "Try 'kelvane-zip -h' for help.\n";
    return kExitUsage;
}

// "YYYY-MM-DD hh:mm:ss" in the local clock: from the extended timestamp when
// the member has one, else its DOS date-time, which is local already.
std::string LocalDateTime(const TZipHeaderInfo& member) {
    char text[32];
    // A timestamp that localtime_r or strftime cannot convert falls through to the DOS value.
    if (member.ModifiedTime) {
        const auto moment = static_cast<std::time_t>(*member.ModifiedTime);
        std::tm local{};
        if (localtime_r(&moment, &local) != nullptr &&
            std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) != 0)
            return text;
    }
    // DOS packing: year minus 1980 in bits 25-31, month in bits 21-24, day in 16-20, hour in
    // 11-15, minute in 5-10, and seconds halved in bits 0-4. So a seconds field of 17 prints as
    // 34.
    const std::uint32_t dos = member.FileDateTime;
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", (dos >> 25) + 1980,
                  (dos >> 21) & 0x0F, (dos >> 16) & 0x1F, (dos >> 11) & 0x1F, (dos >> 5) & 0x3F,
                  (dos & 0x1F) * 2);
    return text;
}

// How a member is packed: its compression method, the real one under AES,
// and its encryption after a '/' ("Deflate/AES-256", "Stored/ZipCrypto").
std::string MethodText(const TZipHeaderInfo& member) {
    // When the method is kAesMethod but no AES record was read, the raw method number is printed,
    // and an encrypted member then shows as ZipCrypto.
    const bool aes = member.CompressionMethod == kAesMethod && member.Aes;
    const std::uint16_t method = aes ? member.Aes->Method : member.CompressionMethod;
    std::string text = method == 0   ? "Stored"
                       : method == 8 ? "Deflate"
                                     : "method " + std::to_string(method);
    if ((member.Flags & kFlagEncrypted) == 0)
        return text;
    if (!aes)
        return text + "/ZipCrypto";
    switch (member.Aes->Strength) {
        case 1:
            return text + "/AES-128";
        case 2:
            return text + "/AES-192";
        case kAesStrength256:
            return text + "/AES-256";
        default:
            return text + "/AES";
    }
}

int RunList(const std::string& archive) {
    TZipReader reader;
    reader.DoProcessMessages = false;
    reader.SetZipName(archive);
    reader.OpenArchive();
    const TSortedZip* members = reader.MemberList();
    // A reader without a member list prints the header row and a total of 0 members.
    const int count = members != nullptr ? members->Count() : 0;
    std::uint64_t size = 0;
    std::uint64_t packed = 0;
    std::printf("%14s %14s  %-16s  %-19s  %s\n", "Size", "Packed", "Method", "Modified", "Name");
    for (int i = 0; i < count; ++i) {
        const TZipHeaderInfo& member = *members->Items(i);
        // Names are escaped because a stored name can hold control characters that would act on
        // the terminal.
        std::printf("%14" PRIu64 " %14" PRIu64 "  %-16s  %s  %s\n", member.UncompressedSize,
                    member.CompressedSize, MethodText(member).c_str(),
                    LocalDateTime(member).c_str(),
                    base::EscapeControlCharacters(member.StoredName()).c_str());
        size += member.UncompressedSize;
        packed += member.CompressedSize;
    }
    std::printf("%14" PRIu64 " %14" PRIu64 "  %d member%s\n", size, packed, count,
                count == 1 ? "" : "s");
    // Listing always returns kExitOk; failures reach RunReadCommand only as exceptions.
    return kExitOk;
}

int RunTest(const std::string& archive, const std::string& password) {
    TZipTester tester;
    tester.Password = password;
    // The tester calls this hook as it works. Polling the flag here turns a stop signal into a
    // cancel request.
    tester.ProcessMessages = [&] {
        if (g_stopRequested)
            tester.RequestCancel();
    };
    // Only unsound members are printed; sound ones appear only in the summary count.
    tester.OnMemberTested = [](TZipTester&, const TMemberTestResult& result) {
        if (!result.Check.Sound())
            std::cout << base::EscapeControlCharacters(result.Name) << ": "
                      << VerdictText(result.Check.Verdict) << ": " << result.Check.Detail << "\n";
    };
    const TArchiveTestSummary summary = tester.Test(archive);
    if (summary.Rebuilt)
        std::cout << "the archive's directory is missing or damaged; its members were found by "
                     "their local headers\n";
    std::cout << summary.Tested << " member" << (summary.Tested == 1 ? "" : "s") << " tested, "
              << summary.Damaged << " damaged\n";
    // A rebuilt directory fails the run even when every member found is sound.
    return summary.Damaged == 0 && !summary.Rebuilt ? kExitOk : kExitMembersNotSound;
}

int RunExtract(const std::string& archive, const std::string& password,
               const std::string& destination, bool overwrite,
               const std::vector<std::string>& masks) {
    std::error_code error;
    // An existing folder is not an error, and this overload reports failure only through `error`.
    std::filesystem::create_directories(destination, error);
    if (error) {
        std::cerr << "kelvane-zip: cannot make the folder \"" << destination
                  << "\": " << error.message() << "\n";
        return kExitFileSystem;
    }
    TZipExtractor extractor;
    extractor.Password = password;
    extractor.Overwrite = overwrite;
    extractor.Masks = masks;
    extractor.OnMemberExtracted = [](TZipExtractor&, const TMemberExtractResult& result) {
        const std::string name = base::EscapeControlCharacters(result.Name);
        switch (result.Outcome) {
            case TExtractOutcome::Extracted:
            case TExtractOutcome::Folder:
                std::cout << name << "\n";
                break;
            case TExtractOutcome::Kept:
                std::cerr << "kelvane-zip: " << name << ": " << result.Reason
                          << "; kept (-o overwrites)\n";
                break;
            case TExtractOutcome::Refused:
                std::cerr << "kelvane-zip: " << name << ": refused: " << result.Reason << "\n";
                break;
            case TExtractOutcome::Damaged:
                std::cerr << "kelvane-zip: " << name << ": " << VerdictText(result.Check.Verdict)
                          << ": " << result.Check.Detail << "; not written\n";
                break;
            case TExtractOutcome::Failed:
                std::cerr << "kelvane-zip: " << name << ": " << result.Reason << "\n";
                break;
        }
    };
    // Set just before Extract and cleared on both the normal and the exceptional path, so a signal
    // that arrives afterwards only sets the flag.
    g_extractor = &extractor;
    TExtractSummary summary;
    try {
        summary = extractor.Extract(archive, destination);
    } catch (...) {
        g_extractor = nullptr;
        throw;
    }
    g_extractor = nullptr;
    // Kept, refused, damaged and failed members all count as not done; these are the four
    // non-success outcomes of the callback.
    const int notDone = summary.Kept + summary.Refused + summary.Damaged + summary.Failed;
    if (summary.Rebuilt)
        std::cerr << "kelvane-zip: the archive's directory is missing or damaged; its members "
                     "were found by their local headers\n";
    std::cout << summary.Extracted << " extracted, " << notDone << " not\n";
    // Checked after the counts are printed. A flush failure overrides exit code 5.
    if (summary.FlushError != 0) {
        std::cerr << "kelvane-zip: " << destination
                  << ": the restored files may not be on disk: cannot flush the file system: "
                  << std::strerror(summary.FlushError) << "\n";
        return kExitFileSystem;
    }
    return notDone == 0 && !summary.Rebuilt ? kExitOk : kExitMembersNotSound;
}

}  // namespace

bool IsReadCommand(std::string_view arg) {
    return arg == "-t" || arg == "-l" || arg == "-x";
}

int RunReadCommand(int argc, char** argv) {
    char command = 0;
    std::string passwordFile;
    std::string destination = ".";
    bool destinationGiven = false;
    bool overwrite = false;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // "--" ends the options: everything after it is an operand, even text that starts with
        // "-".
        if (arg == "--") {
            for (++i; i < argc; ++i) operands.emplace_back(argv[i]);
            break;
        }
        // An empty argument, or one not starting with "-", is an operand: the first is the archive
        // and any others are masks. A lone "-" counts as an option and is rejected as unknown.
        if (arg.empty() || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (IsReadCommand(arg)) {
            // Repeating the same command is allowed; only two different commands clash.
            if (command != 0 && command != arg[1])
                return UsageError("give only one of -t, -l and -x");
            command = arg[1];
        } else if (arg == "-d") {
            if (i + 1 >= argc)
                return UsageError("-d needs a folder");
            destination = argv[++i];
            destinationGiven = true;
        } else if (arg == "-o") {
            overwrite = true;
        } else if (arg == "-q") {
        } else if (std::string error; TakePasswordOption(argc, argv, i, passwordFile, error)) {
            // TakePasswordOption may advance i past the file name, and its error text becomes the
            // usage message.
            if (!error.empty())
                return UsageError(error);
        } else {
            return UsageError("unknown option " + arg);
        }
    }
    if (operands.empty())
        return UsageError("no archive given");
    if (command != 'x' && (destinationGiven || overwrite))
        return UsageError("-d and -o go with -x only");
    if (command != 'x' && operands.size() > 1)
        return UsageError("masks go with -x only");
    std::string password;
    // Listing needs no password, so -l neither reads the password file nor fails on it.
    if (command != 'l' && !LoadPassword(passwordFile, password))
        return kExitUsage;

    // Handlers are installed only after parsing and password loading succeed, so every earlier
    // return runs with the default signal behaviour.
    CatchStopSignals();
    const std::string archive = operands[0];
    try {
        if (command == 'l')
            return RunList(archive);
        if (command == 't')
            return RunTest(archive, password);
        // Any command other than -l or -t reaches extraction. The operands after the archive are
        // passed on as masks.
        return RunExtract(archive, password, destination, overwrite,
                          std::vector<std::string>(operands.begin() + 1, operands.end()));
    } catch (const EUserCanceled& e) {
        std::cerr << "kelvane-zip: " << e.what() << "\n";
        return kExitCancelled;
    } catch (const std::exception& e) {
        std::cerr << "kelvane-zip: " << archive << ": " << e.what() << "\n";
        return kExitUnreadable;
    }
}

}  // namespace kelvane::zip::tool
