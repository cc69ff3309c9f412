// The main a harness gets in the ordinary builds, where there is no
// libFuzzer: it feeds the harness every file of the folders and files named
// on its command line (a folder's files in name order), once each, so the
// seeds and every input that ever found a fault run as a regression test
// under GCC and under the sanitizers. A harness reports a fault by aborting;
// the input it was given is named first, so the failure says which one.
// Nothing given, or nothing found, fails: a mistyped folder must not pass.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/platform/FileBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> InputsOf(const std::filesystem::path& place) {
    std::vector<std::filesystem::path> inputs;
    std::error_code error;
    if (std::filesystem::is_directory(place, error)) {
        for (const auto& entry : std::filesystem::directory_iterator(place)) {
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
        }
        std::sort(inputs.begin(), inputs.end());
    } else if (std::filesystem::is_regular_file(place, error)) {
        inputs.push_back(place);
    }
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        for (const std::filesystem::path& input : InputsOf(argv[i])) {
            // A string's data are never null, even when the input is empty.
            const std::string bytes = kelvane::platform::testing::ReadBytes(input);
            std::cerr << "input " << input.string() << " (" << bytes.size() << " bytes)\n";
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size());
            ++count;
        }
    }
    if (count == 0) {
        std::cerr << "no inputs found\n";
        return 1;
    }
    std::cerr << count << " inputs, no fault\n";
    return 0;
}
