// The archive-name preview.
#include "console/Tarchiv.h"

namespace kelvane::console {

// Archive naming fills these: the preview in lfname of the name the pattern
// gives now.
void Tarchiv::rgClick() {}

void Tarchiv::e_pfxChange() {}

}  // namespace kelvane::console
