/*
 * Maps the error codes of starting or stopping the scheduler service to fixed English texts, with
 * one switch for each operation. Each text is a string literal, so the returned view stays valid
 * for the whole program. A code without a case yields an empty view, which callers take as no
 * message.
 */
#include "console/core/ServicePanelMessages.h"

namespace kelvane::console {

using namespace platform;

// The same code can read differently for each operation: ERROR_ACCESS_DENIED names SERVICE_START
// access here, but only "the necessary access" in StopServiceErrorText.
std::string_view StartServiceErrorText(WinError error) {
    switch (error) {
        case ERROR_PATH_NOT_FOUND:
            return "The service binary file could not be found.";
        case ERROR_ACCESS_DENIED:
            return "The specified handle was not opened with SERVICE_START access.";
        case ERROR_INVALID_HANDLE:
            return "The specified handle is invalid.";
        case ERROR_SERVICE_REQUEST_TIMEOUT:
            return "The service did not respond to the start request in a timely fashion.";
        case ERROR_SERVICE_NO_THREAD:
            return "A thread could not be created for the Win32 service.";
        case ERROR_SERVICE_DATABASE_LOCKED:
            return "The database is locked.";
        case ERROR_SERVICE_ALREADY_RUNNING:
            return "An instance of the service is already running.";
        case ERROR_SERVICE_DISABLED:
            return "The service has been disabled.";
        case ERROR_SERVICE_DEPENDENCY_FAIL:
            return "The service depends on another service that has failed to start.";
        case ERROR_SERVICE_LOGON_FAILED:
            return "The service could not be logged on.";
        case ERROR_SERVICE_MARKED_FOR_DELETE:
            return "The service has been marked for deletion.";
        case ERROR_SERVICE_DEPENDENCY_DELETED:
            return "The service depends on a service that does not exist or has been marked for "
                   "deletion.";
        // Any other code, ERROR_SUCCESS included, leaves the panel without a message.
        default:
            return {};
    }
}

// Covers the codes of a stop request, among them the refusals because dependent services still run
// or because the service is in a state that does not accept the control.
std::string_view StopServiceErrorText(WinError error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
            return "The specified handle was not opened with the necessary access.";
        case ERROR_DEPENDENT_SERVICES_RUNNING:
            return "The service cannot be stopped because other running services are dependent "
                   "on it.";
        case ERROR_INVALID_SERVICE_CONTROL:
            return "The requested control code is not valid, or it is unacceptable to the "
                   "service.";
        case ERROR_SERVICE_REQUEST_TIMEOUT:
            // The system's own text names the start request here too.
            return "The service did not respond to the start request in a timely fashion.";
        case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
            return "The requested control code cannot be sent to the service because the state "
                   "of the service is SERVICE_STOPPED, SERVICE_START_PENDING, or "
                   "SERVICE_STOP_PENDING.";
        case ERROR_SERVICE_NOT_ACTIVE:
            return "The service has not been started.";
        // Any other code gives an empty view, including codes that StartServiceErrorText knows.
        default:
            return {};
    }
}

}  // namespace kelvane::console
