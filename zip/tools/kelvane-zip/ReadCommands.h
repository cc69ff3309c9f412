// kelvane-zip's commands that read an archive: -t tests every member, -l
// lists them, -x restores them (the engine's TZipTester, TZipReader and
// TZipExtractor). Their exit codes extend the writer's (main.cpp): 0 done
// and every member sound; 2 usage error; 3 cancelled; 4 the archive cannot
// be read (with -x also: the destination cannot be made, or what was
// restored could not be flushed to disk); 5 some members are damaged (-t),
// or were refused, kept, damaged or could not be written (-x).
#pragma once

#include <string_view>

namespace kelvane::zip::tool {

inline constexpr int kExitMembersNotSound = 5;

// Whether `arg` selects one of these commands.
bool IsReadCommand(std::string_view arg);
// Runs the command line of one of them.
int RunReadCommand(int argc, char** argv);

}  // namespace kelvane::zip::tool
