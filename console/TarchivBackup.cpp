// The backup run.
#include "console/Tarchiv.h"

namespace kelvane::console {

// The backup run in both archiver modes fills these.
void Tarchiv::ToolButton3Click() {}

void Tarchiv::abrtbClick() {}

}  // namespace kelvane::console
