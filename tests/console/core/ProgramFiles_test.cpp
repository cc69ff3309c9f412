// The console finds its help page and its service program in both layouts it
// ships in, judged by which files really exist in a fresh folder.
#include "console/core/ProgramFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace kelvane::console {
namespace {

namespace fs = std::filesystem;

// A fresh folder with the files a layout names.
class TempTree {
  public:
    void Touch(const std::string& relative) const {
        fs::create_directories((Root() / relative).parent_path());
        std::ofstream(Root() / relative) << "x";
    }
    const fs::path& Root() const { return m_folder.Path(); }

  private:
    test::TempFolder m_folder;
};

struct Layout {
    const char* name;
    std::vector<const char*> files;  // besides the program
    const char* program;
    const char* help;     // expected, relative to the root
    const char* service;  // expected, relative to the root
};

TEST(ProgramFilesTest, FindsHelpAndServiceProgramInEachLayout) {
    const Layout layouts[] = {
        {"installed",
         {"usr/bin/kelvanesched", "usr/share/kelvane/kelvane.html"},
         "usr/bin/kelvane",
         "usr/share/kelvane/kelvane.html",
         "usr/bin/kelvanesched"},
        {"build tree",
         {"build/console/kelvane.html", "build/service/kelvanesched"},
         "build/console/kelvane",
         "build/console/kelvane.html",
         "build/service/kelvanesched"},
        // Beside the program wins over the other place.
        {"both",
         {"p/bin/kelvane.html", "p/share/kelvane/kelvane.html", "p/bin/kelvanesched",
          "p/service/kelvanesched"},
         "p/bin/kelvane",
         "p/bin/kelvane.html",
         "p/bin/kelvanesched"},
        // Nothing there: the place beside the program, for the message.
        {"nothing", {}, "opt/k/kelvane", "opt/k/kelvane.html", "opt/k/kelvanesched"},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        TempTree tree;
        tree.Touch(layout.program);
        for (const char* file : layout.files) tree.Touch(file);
        const fs::path program = tree.Root() / layout.program;
        EXPECT_EQ(HelpFilePath(program), tree.Root() / layout.help);
        EXPECT_EQ(ServiceProgramPath(program), tree.Root() / layout.service);
    }
}

TEST(ProgramFilesTest, AFolderNamedLikeTheFileDoesNotCount) {
    TempTree tree;
    tree.Touch("usr/bin/kelvane");
    fs::create_directories(tree.Root() / "usr/bin/kelvane.html");
    tree.Touch("usr/share/kelvane/kelvane.html");
    EXPECT_EQ(HelpFilePath(tree.Root() / "usr/bin/kelvane"),
              tree.Root() / "usr/share/kelvane/kelvane.html");
}

}  // namespace
}  // namespace kelvane::console
