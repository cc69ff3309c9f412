// What the service panel tells the operator when the service manager refuses
// to start or stop the scheduler service. Only the codes an operator can act
// on have a message; any other code shows nothing.
#pragma once

#include <string_view>

#include "platform/WinError.h"

namespace kelvane::console {

// The service the panel installs, starts, stops and polls.
inline constexpr const char* kSchedulerServiceName = "KelvaneSched";

// Empty when the code has no message.
std::string_view StartServiceErrorText(platform::WinError error);
std::string_view StopServiceErrorText(platform::WinError error);

}  // namespace kelvane::console
