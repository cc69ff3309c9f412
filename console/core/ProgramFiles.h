// Where the console finds the files it ships with: its help page and the
// scheduler service program.
//
// Two layouts are known, both relative to the running program file, so a
// copy of the installed tree (or the build folder) moved elsewhere keeps
// working:
//   installed   <prefix>/bin/kelvane, <prefix>/bin/kelvanesched,
//               <prefix>/share/kelvane/kelvane.html
//   build tree  <build>/console/kelvane, <build>/console/kelvane.html,
//               <build>/service/kelvanesched
// The first existing candidate wins. When none exists the answer is the file
// beside the program, so a message names the place the operator would look
// first.
#pragma once

#include <filesystem>
#include <vector>

namespace kelvane::console {

// The folder of the data files seen from the folder of the programs, e.g.
// "../share/kelvane".
std::filesystem::path DataFolderFromProgramFolder();

// The candidates in the order they are tried; exposed for the tests.
std::vector<std::filesystem::path> HelpFileCandidates(const std::filesystem::path& programPath);
std::vector<std::filesystem::path> ServiceProgramCandidates(
    const std::filesystem::path& programPath);

// The help page "kelvane.html" of the console program at programPath.
std::filesystem::path HelpFilePath(const std::filesystem::path& programPath);

// The scheduler service program "kelvanesched" that belongs to the console
// program at programPath.
std::filesystem::path ServiceProgramPath(const std::filesystem::path& programPath);

}  // namespace kelvane::console
