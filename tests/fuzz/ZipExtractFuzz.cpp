// libFuzzer harness for the restore (zip/ZipExtractor.h): any bytes as the
// archive, restored into a fresh destination inside a fresh parent folder.
// The parent also holds a folder "outside", and the destination holds
// symbolic links planted before the restore, leading out of it: "link" and
// "abs" to "outside" (by a relative and an absolute path) and "file-link"
// to a file that would be in "outside". Overwrite is on for inputs of odd
// length, so a member named like a link may replace it. Afterwards:
// - the parent holds the destination and "outside" and nothing else, and
//   "outside" is empty: nothing was written outside the destination;
// - the destination holds folders, the files of the members reported
//   extracted (no temporary file, nothing unreported) and, where no member
//   replaced them, the planted links unchanged; no other link, device,
//   FIFO or socket.
// Engine errors are answers. Anything else (a crash, a hang, a sanitizer
// report) is a finding.
//
// Build (clang only): cmake -DKELVANE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ ...
// Run: tools/fuzz.sh zip_extract 60
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/UniqueFd.h"
#include "tests/fuzz/FolderContents.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/platform/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtractor.h"

namespace {

using namespace kelvane::zip;
using kelvane::fuzz::Check;

std::string Joined(const std::vector<std::string>& components) {
    std::string path;
    for (const std::string& c : components) path += (path.empty() ? "" : "/") + c;
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const kelvane::base::UniqueFd archive(memfd_create("archive", MFD_CLOEXEC));
    if (archive.Get() < 0)
        return 0;
    for (std::size_t written = 0; written < size;) {
        const ssize_t n = write(archive.Get(), data + written, size - written);
        if (n <= 0)
            return 0;
        written += static_cast<std::size_t>(n);
    }

    const kelvane::test::TempFolder parent(kelvane::test::TempFolder::InMemoryBase());
    const std::filesystem::path destination = parent / "dest";
    const std::filesystem::path outside = parent / "outside";
    std::filesystem::create_directory(destination);
    std::filesystem::create_directory(outside);
    const std::map<std::string, std::string> planted = {
        {"link", "../outside"},
        {"abs", outside.string()},
        {"file-link", "../outside/planted"},
    };
    for (const auto& [name, target] : planted)
        std::filesystem::create_symlink(target, destination / name);

    std::set<std::string> extracted;
    TZipExtractor extractor;
    extractor.Password = "fuzz";  // the seeds' encrypted members have it
    extractor.Overwrite = size % 2 == 1;
    extractor.OnMemberExtracted = [&](TZipExtractor&, const TMemberExtractResult& r) {
        if (r.Outcome == TExtractOutcome::Extracted)
            extracted.insert(Joined(SafeMemberPath(r.Name).Components));
    };
    try {
        extractor.Extract("/proc/self/fd/" + std::to_string(archive.Get()), destination.string());
    } catch (const EZipError&) {
    }

    Check(kelvane::fuzz::NamesIn(parent.Path()) == std::vector<std::string>{"dest", "outside"},
          "the parent holds the destination and \"outside\" only");
    Check(kelvane::fuzz::NamesIn(outside).empty(), "nothing is written outside the destination");
    for (const kelvane::fuzz::TreeEntry& entry : kelvane::fuzz::TreeOf(destination)) {
        if (entry.type == S_IFDIR)
            continue;
        if (entry.type == S_IFREG) {
            if (extracted.count(entry.path) == 0)
                std::fprintf(stderr, "unreported file: %s\n", entry.path.c_str());
            Check(extracted.count(entry.path) == 1, "every file is a member reported extracted");
            continue;
        }
        const auto link = planted.find(entry.path);
        Check(entry.type == S_IFLNK && link != planted.end() &&
                  std::filesystem::read_symlink(destination / entry.path) == link->second,
              "no link, device, FIFO or socket but the planted links, unchanged");
    }
    return 0;
}
