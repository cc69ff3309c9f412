// The control panel of the scheduler service.
#include "console/Tarchiv.h"

namespace kelvane::console {

// The service panel fills these: install or remove, start or stop, and the
// poll of the service's state.
void Tarchiv::ntClick() {}

void Tarchiv::nt1Click() {}

void Tarchiv::t1Timer() {}

}  // namespace kelvane::console
