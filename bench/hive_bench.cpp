// The settings hive at the size of a large installation: GROUPS groups holding
// FOLDERS folders between them (each folder with one small file, every group
// with the mask "*.*"), in a fresh state folder under /tmp. Times, once each,
// what the console does with it:
//   start  the window's start: the list of groups, a load and its save
//   save   a save after one control changed, so the hive is written
//   load   a load (which saves, as every load does)
//   run    an automatic run: the group shown first, a load of every group in
//          turn, the archive of every folder (no check after it), the run log
//          and the run's record in the hive
// and prints the hive's size, each time and the run's outcome. The window is
// on Qt's offscreen platform; nothing is shown.
//
//   kelvane_hive_bench [GROUPS [FOLDERS]]   (default 1000 groups, 10000 folders)
#include <QApplication>
#include <QCheckBox>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "console/Tarchiv.h"
#include "console/core/SettingsKeys.h"
#include "platform/HiveFormat.h"
#include "platform/OleDateTime.h"

namespace {

namespace fs = std::filesystem;
using kelvane::console::GroupKey;
using kelvane::console::ItemValueName;
using kelvane::platform::HiveQuoted;

std::string Dword(unsigned value) {
    char text[32];
    std::snprintf(text, sizeof text, "dword:%08x", value);
    return text;
}

std::string Key(std::string_view path) {
    std::string key(path);
    if (key.ends_with('\\'))
        key.pop_back();
    return "\n[HKEY_LOCAL_MACHINE\\" + key + "]\n";
}

// The hive as an operator's registry export would have it; folder k of the
// whole set goes to group k % groups.
std::string HiveText(const fs::path& state, int groups, int folders) {
    std::string text = "Windows Registry Editor Version 5.00\n";
    text += Key(kelvane::console::kRootKey);
    text += "\"GROUPCOUNT\"=" + Dword(static_cast<unsigned>(groups)) + "\n";
    text += "\"NumPath\"=" + HiveQuoted((state / "out").string() + "/") + "\n";
    text += "\"FILEPFX\"=\"bench\"\n\"VERIFY\"=" + Dword(0) + "\n";
    for (int g = 0; g < groups; ++g) {
        const int own = folders / groups + (g < folders % groups ? 1 : 0);
        text += Key(GroupKey(g));
        text += "\"FILELISTNUM\"=" + Dword(static_cast<unsigned>(own)) + "\n";
        text += "\"EXTLISTNUM\"=" + Dword(1) + "\n";
        text += "\"GROUPNAME\"=" + HiveQuoted("Группа " + std::to_string(g + 1)) + "\n";
        text += Key(GroupKey(g) + "\\dirfilelist");
        for (int k = 0; k < own; ++k) {
            const fs::path folder = state / "src" / std::to_string(g) / std::to_string(k);
            text += HiveQuoted(ItemValueName(k)) + "=" + HiveQuoted(folder.string()) + "\n";
        }
        text += Key(GroupKey(g) + "\\filelist");
        text += HiveQuoted(ItemValueName(0)) + "=\"*.*\"\n";
    }
    return text;
}

void MakeFolders(const fs::path& state, int groups, int folders) {
    for (int n = 0; n < folders; ++n) {
        const fs::path folder =
            state / "src" / std::to_string(n % groups) / std::to_string(n / groups);
        fs::create_directories(folder);
        std::ofstream(folder / "file.txt") << "folder " << n << '\n';
    }
    fs::create_directories(state / "out");
}

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int groups = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int folders = argc > 2 ? std::atoi(argv[2]) : 10000;
    if (groups < 1 || folders < 0) {
        std::fprintf(stderr, "usage: kelvane_hive_bench [GROUPS [FOLDERS]]\n");
        return 2;
    }
    // Each figure as soon as it is known: a slow phase may be stopped by hand.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    std::string pattern = (fs::temp_directory_path() / "kelvane-hive-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path state = pattern;
    MakeFolders(state, groups, folders);
    const fs::path hive = state / "machine.reg";
    std::ofstream(hive, std::ios::binary) << HiveText(state, groups, folders);
    std::printf("hive: %d groups, %d folders, %ju bytes\n", groups, folders,
                static_cast<std::uintmax_t>(fs::file_size(hive)));

    const kelvane::platform::SystemClock clock;
    kelvane::console::TStartOptions options;
    options.arguments << QStringLiteral("/:a");  // automatic: no dialog asks anything
    options.programPath = fs::absolute(argv[0]);
    options.hivePath = hive;
    options.clock = &clock;
    options.homeFolder = state.string() + "/";

    std::unique_ptr<kelvane::console::Tarchiv> window;
    const double start =
        Seconds([&] { window = std::make_unique<kelvane::console::Tarchiv>(std::move(options)); });
    std::printf("start  %8.3f s\n", start);
    const double save = Seconds([&] {
        window->cba->setChecked(!window->cba->isChecked());
        window->SaveSettings();
    });
    std::printf("save   %8.3f s\n", save);
    const double load = Seconds([&] { window->LoadSettings(); });
    std::printf("load   %8.3f s\n", load);
    const double run = Seconds([&] {
        window->LoadSettings();
        window->ToolButton3Click();
    });
    std::error_code noArchive;
    const std::uintmax_t archiveBytes = fs::file_size(state / "out" / "bench.zip", noArchive);
    std::printf("run    %8.3f s  (exit code %d, archive %ju bytes)\n", run,
                kelvane::console::Tarchiv::ExitCodeOf(window->LastRunOutcome()),
                noArchive ? std::uintmax_t{0} : archiveBytes);
    window.reset();
    fs::remove_all(state);
    return 0;
}
