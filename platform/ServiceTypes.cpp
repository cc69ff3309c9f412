/*
 * Gives printable names for service states and tells pending states from settled ones.
 */
#include "platform/ServiceTypes.h"

namespace kelvane::platform {

const char* ServiceStateName(ServiceState state) {
    switch (state) {
        case ServiceState::Stopped:
            return "STOPPED";
        case ServiceState::StartPending:
            return "START_PENDING";
        case ServiceState::StopPending:
            return "STOP_PENDING";
        case ServiceState::Running:
            return "RUNNING";
        case ServiceState::ContinuePending:
            return "CONTINUE_PENDING";
        case ServiceState::PausePending:
            return "PAUSE_PENDING";
        case ServiceState::Paused:
            return "PAUSED";
    }
    // Reached only for a value outside 1..7, for example one cast from an unchecked integer.
    return "UNKNOWN";
}

bool IsPending(ServiceState state) {
    // Stopped, Running and Paused are the settled states; the other four are transitions.
    return state == ServiceState::StartPending || state == ServiceState::StopPending ||
           state == ServiceState::ContinuePending || state == ServiceState::PausePending;
}

}  // namespace kelvane::platform
