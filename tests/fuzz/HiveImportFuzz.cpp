// libFuzzer harness for the import of settings from a Windows installation:
// registry exports in UTF-16LE with a byte-order mark and the older REGEDIT4
// ones in Windows-1251. The input is taken as the body of such a file (what
// follows its first line), so the fuzzer's time goes into the import paths:
// - REGEDIT4 in Windows-1251 must read exactly as the same text in UTF-16LE;
// - a version 5.00 body that is valid UTF-8 must read exactly as the same
//   text in UTF-16LE;
// - the bytes after a UTF-16LE byte-order mark as they come (lone
//   surrogates, an odd last byte) must read or fail with an error;
// and every hive read must be written, read and written again to the same
// text. Both "read the same" means both fail, or both give the same hive.
// Anything else (another exception, a crash, a hang, a sanitizer report) is
// a finding.
//
// Build (clang only): cmake -DKELVANE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ ...
// Run: tools/fuzz.sh hive_import 60
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/HiveFormat.h"
#include "platform/Registry.h"
#include "platform/Utf16.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using namespace kelvane;
using namespace kelvane::platform;
using kelvane::fuzz::Check;

// The hive as the writer writes it, or nothing when it cannot be read; a
// hive read is written, read and written once more to the same text.
std::optional<std::string> Read(std::string_view file) {
    std::string written;
    try {
        written = FormatHive(ParseHive(file, "import.reg"));
    } catch (const RegistryError&) {
        return std::nullopt;
    }
    try {
        Check(FormatHive(ParseHive(written, "written.reg")) == written,
              "an imported hive is written again with the same text");
    } catch (const RegistryError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        Check(false, "an imported hive, once written, reads again");
    }
    return written;
}

std::string InUtf16(std::string_view utf8) {
    const std::vector<std::uint8_t> units = Utf8ToUtf16Le(utf8);
    return "\xFF\xFE" + std::string(units.begin(), units.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    const std::string ansi = "REGEDIT4\r\n" + std::string(body);
    Check(Read(ansi) == Read(InUtf16(Decode(CodePage::Windows1251, ansi))),
          "REGEDIT4 reads the same in Windows-1251 and in UTF-16LE");

    if (IsValidUtf8(body)) {
        const std::string current = std::string(kHiveHeader) + "\r\n" + std::string(body);
        Check(Read(current) == Read(InUtf16(current)),
              "a version 5.00 export reads the same in UTF-8 and in UTF-16LE");
    }

    (void)Read("\xFF\xFE" + std::string(body));
    return 0;
}
