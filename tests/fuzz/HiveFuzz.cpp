// libFuzzer harness for the settings hive's syntax: any bytes read as a hive
// file. An error (RegistryError) is an answer; a hive that was read must be
// written, read again and written again with the same text, so nothing read
// is lost or changed by a rewrite and the writer writes only what the reader
// reads. Anything else (a difference, another exception, a crash, a hang, a
// sanitizer report) is a finding.
//
// Build (clang only): cmake -DKELVANE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ ...
// Run: tools/fuzz.sh hive 60
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/HiveFormat.h"
#include "platform/Registry.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvane::platform;
    using kelvane::fuzz::Check;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string written;
    try {
        written = FormatHive(ParseHive(bytes, "fuzz.reg"));
    } catch (const RegistryError&) {
        return 0;
    }
    std::string again;
    try {
        again = FormatHive(ParseHive(written, "written.reg"));
    } catch (const RegistryError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        Check(false, "the hive written reads again");
    }
    Check(again == written, "the hive read again is written with the same text");
    return 0;
}
