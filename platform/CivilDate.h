// The engine still reaches the calendar through this name (zip/FileUtils.cpp);
// it goes once that file includes base/CivilDate.h, and nothing else may
// include it meanwhile.
#pragma once

#include "base/CivilDate.h"

namespace kelvane::platform {

using base::CivilFromDays;
using base::DaysFromCivil;

}  // namespace kelvane::platform
