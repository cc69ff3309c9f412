// The external command runner.
#include "console/Tarchiv.h"

namespace kelvane::console {

// The command runner fills this; until then no command can be started.
bool Tarchiv::RunCommand(const QString& commandLine) {
    static_cast<void>(commandLine);
    return false;
}

}  // namespace kelvane::console
