// The in-program schedule and its controls.
#include "console/Tarchiv.h"

namespace kelvane::console {

void Tarchiv::dtpChange() {
    SaveSettings();
}

// The console schedule fills these: the start option's controls, ticking or
// clearing all days, and the check every 30 seconds.
void Tarchiv::rg3Click() {}

void Tarchiv::bnoClick(QObject* sender) {
    static_cast<void>(sender);
}

void Tarchiv::Timer1Timer() {}

}  // namespace kelvane::console
