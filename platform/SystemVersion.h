#pragma once

#include <string>

namespace kelvane::platform {

// The operating system's version text. It always names the NT family: our own
// service manager is always there, so the console shows its service panel.
std::string SystemVersionText();

}  // namespace kelvane::platform
