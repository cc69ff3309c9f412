// libFuzzer harness for the directory reader: any bytes, read as an archive in
// both incomplete-archive modes, then every member located and its comment
// read, and its data read back with a password as the archive test reads
// them (traditional or AES decryption, inflation up to the recorded size).
// Engine errors are expected answers; anything else (a crash, a hang, a
// sanitizer report, another exception) is a finding.
//
// Build (clang only): cmake -DKELVANE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ ...
// Run: tools/fuzz.sh zipreader 60
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "zip/MemberData.h"
#include "zip/ZipErrors.h"
#include "zip/ZipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvane::zip;
    const int fd = memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const TReadPassword password = TReadPassword::FromText("fuzz");
    const auto ignore = [](const std::uint8_t*, std::size_t) {};
    for (const auto mode : {TIncompleteZipMode::izAssumeMulti, TIncompleteZipMode::izAssumeBad}) {
        TZipReader reader;
        reader.IncompleteZipMode = mode;
        // Volumes beyond the first do not exist here: any request is refused.
        reader.OnGetNextDisk = [](TZipReader&, int, std::string& name) { name.clear(); };
        try {
            reader.SetZipName(path);
            reader.OpenArchive();
            TMemberDataReader memberData(fd, written);
            for (int i = 0; i < reader.Count(); ++i) {
                try {
                    reader.MemberSpan(i);
                    reader.MemberComment(i);
                } catch (const EZipError&) {
                }
                (void)memberData.Read(*reader.MemberList()->Items(i), password, ignore);
            }
            reader.SetSortOrder(TZipSortMode::ByName);
            (void)reader.ArchiveComment();
        } catch (const EZipError&) {
        }
    }
    close(fd);
    return 0;
}
