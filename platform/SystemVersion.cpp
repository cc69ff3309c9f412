#include "SystemVersion.h"

#include <sys/utsname.h>

namespace kelvane::platform {

std::string SystemVersionText() {
    utsname info{};
    std::string kernel = "Linux";
    if (uname(&info) == 0) {
        kernel = std::string(info.sysname) + " " + info.release + " " + info.machine;
    }
    // Callers look for "NT" to decide whether the service manager exists; ours
    // always does.
    return "Windows NT compatible (" + kernel + ")";
}

}  // namespace kelvane::platform
