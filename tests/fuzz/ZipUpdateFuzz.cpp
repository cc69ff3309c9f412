// libFuzzer harness for the update of an existing archive: any bytes as the
// archive, one new file added by TZipWriter::Zip (on the caller's thread,
// reading the archive in either incomplete-archive mode, chosen by the
// input's length). The promise the writer makes (ZipWriter.h):
// - a failure (an engine error) leaves the archive byte for byte as it was,
//   and no temporary file beside it;
// - a success leaves a well-formed archive: its directory reads without a
//   rebuild or another volume, our archive test reads every member, the new
//   file's member is sound, and no temporary file is left;
// - an input read back as the archive test reads it finds sound (directory
//   read, every member sound) keeps every member, and the archive stays
//   sound.
// Anything else (another exception, a crash, a hang, a sanitizer report) is
// a finding.
//
// Build (clang only): cmake -DKELVANE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ ...
// Run: tools/fuzz.sh zip_update 60
#include <fcntl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/UniqueFd.h"
#include "tests/fuzz/FolderContents.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/platform/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "zip/MemberData.h"
#include "zip/ZipErrors.h"
#include "zip/ZipReader.h"
#include "zip/ZipTester.h"
#include "zip/ZipWriter.h"

namespace {

using namespace kelvane::zip;
using kelvane::fuzz::Check;

constexpr std::string_view kNewName = "fuzz-new.txt";
constexpr std::string_view kPassword = "fuzz";  // the seeds' encrypted members have it

struct TMembers {
    std::vector<std::string> Names;  // sorted
    bool Sound = false;              // directory read, every member sound
};

// The input's members read back as the archive test reads them, but here on
// the caller's thread: the test's pool would build its workers' compressors
// for every input. Nothing when there is no archive at all.
std::optional<TMembers> ReadBack(const std::filesystem::path& archive, std::size_t size) {
    TZipReader reader;
    try {
        OpenForReadingBack(reader, archive.string());
    } catch (const EZipError&) {
        return std::nullopt;
    }
    const kelvane::base::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    Check(fd.Get() >= 0, "the archive opens");
    TMemberDataReader data(fd.Get(), size);
    const TReadPassword password = TReadPassword::FromText(kPassword);
    TMembers members;
    members.Sound = !reader.Rebuilt();
    for (int i = 0; i < reader.Count(); ++i) {
        const TZipHeaderInfo& member = *reader.MemberList()->Items(i);
        members.Names.push_back(member.StoredName());
        members.Sound =
            data.Read(member, password, [](const std::uint8_t*, std::size_t) {}).Sound() &&
            members.Sound;
    }
    std::sort(members.Names.begin(), members.Names.end());
    return members;
}

struct TTested {
    TArchiveTestSummary Summary;
    std::vector<TMemberTestResult> Results;
    bool Sound() const {
        return !Summary.Rebuilt && Summary.Damaged == 0 &&
               Summary.Tested == static_cast<int>(Results.size());
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const TMemberTestResult& r : Results) names.push_back(r.Name);
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Nothing when the archive cannot be tested at all.
std::optional<TTested> Test(const std::filesystem::path& archive) {
    TTested tested;
    TZipTester tester;
    tester.Password = std::string(kPassword);
    tester.Threads = 1;
    tester.OnMemberTested = [&](TZipTester&, const TMemberTestResult& r) {
        tested.Results.push_back(r);
    };
    try {
        tested.Summary = tester.Test(archive.string());
    } catch (const EZipError&) {
        return std::nullopt;
    }
    return tested;
}

// Whether every name of `part` is in `whole`, as often; both sorted.
bool Holds(const std::vector<std::string>& whole, const std::vector<std::string>& part) {
    return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const kelvane::test::TempFolder folder(kelvane::test::TempFolder::InMemoryBase());
    const std::filesystem::path archive = folder / "fuzz.zip";
    const std::filesystem::path sources = folder / "src";
    kelvane::platform::testing::WriteBytes(archive, input);
    std::filesystem::create_directory(sources);
    kelvane::platform::testing::WriteBytes(sources / kNewName,
                                           "a new file for the update, twice: "
                                           "a new file for the update\n");
    const std::vector<std::string> folderBefore = kelvane::fuzz::NamesIn(folder.Path());

    const std::optional<TMembers> before = ReadBack(archive, size);
    const bool sound = before && before->Sound;

    bool updated = false;
    {
        TZipWriter writer;
        writer.Threads = 1;
        writer.PackLevel = 1;
        writer.DoProcessMessages = false;
        writer.IncompleteZipMode =
            size % 2 == 0 ? TIncompleteZipMode::izAssumeMulti : TIncompleteZipMode::izAssumeBad;
        writer.SetStorePaths(false);
        writer.FilesList = {(sources / kNewName).string()};
        writer.SetZipName(archive.string());
        try {
            writer.Zip();
            updated = true;
        } catch (const EZipError& e) {
            (void)e;
        }
    }
    Check(kelvane::fuzz::NamesIn(folder.Path()) == folderBefore,
          "no temporary file is left beside the archive");
    if (!updated) {
        Check(kelvane::platform::testing::ReadBytes(archive) == input,
              "a failed update leaves the archive as it was");
        return 0;
    }

    {
        TZipReader reader;
        reader.SetZipName(archive.string());
        try {
            reader.OpenArchive();
        } catch (const EZipError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            Check(false, "the updated archive's directory reads");
        }
        Check(!reader.Rebuilt(), "the updated archive's directory reads without a rebuild");
    }
    const std::optional<TTested> after = Test(archive);
    Check(after.has_value(), "the updated archive can be tested");
    Check(
        !after->Summary.Rebuilt && after->Summary.Tested == static_cast<int>(after->Results.size()),
        "the archive test reads every member of the updated archive from its directory");
    const std::vector<std::string> names = after->Names();
    Check(std::count(names.begin(), names.end(), kNewName) >= 1, "the new file is in the archive");
    const std::vector<std::string> namesBefore =
        before ? before->Names : std::vector<std::string>{};
    if (std::count(namesBefore.begin(), namesBefore.end(), kNewName) == 0) {
        for (const TMemberTestResult& r : after->Results) {
            if (r.Name == kNewName)
                Check(r.Check.Sound(), "the new file's member is sound");
        }
    }
    if (sound) {
        Check(Holds(names, namesBefore), "an update keeps every member of a sound archive");
        Check(after->Sound(), "a sound archive stays sound");
    }
    return 0;
}
