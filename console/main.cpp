#include "console/Program.h"

// Hands argc and argv to RunKelvane; its result is the exit code of the process.
int main(int argc, char** argv) {
    return kelvane::console::RunKelvane(argc, argv);
}
