#pragma once

namespace kelvane::console {

// The console program: chooses the mode from the command line, finds the
// settings hive, creates the main window and runs the message loop. Returns
// the process exit code.
int RunKelvane(int argc, char** argv);

}  // namespace kelvane::console
