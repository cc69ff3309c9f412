/*
 * Gives each Windows error number its fixed system text and turns errno values from file and
 * process calls into the nearest Windows number, so failures reach the operator in the service
 * manager's terms. SystemErrorText searches a constant table of number and text pairs, and
 * WinErrorFromErrno is a switch whose default catches every errno it does not name.
 */
#include "platform/WinError.h"

#include <cerrno>
#include <string_view>

namespace kelvane::platform {
namespace {

// One table row; the text is a string_view over a string literal, so the whole table can be
// constexpr with static storage.
struct ErrorText {
    WinError error;
    std::string_view text;
};

// Lookup is a linear scan, so the order of rows does not matter. The first row with a number wins.
// Inserts such as "%1" stay in the text as written, since nothing fills them.
constexpr ErrorText kErrorTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_DEPENDENT_SERVICES_RUNNING,
     "A stop control has been sent to a service that other running services are dependent on."},
    {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
    {ERROR_SERVICE_REQUEST_TIMEOUT,
     "The service did not respond to the start or control request in a timely fashion."},
    {ERROR_SERVICE_NO_THREAD, "A thread could not be created for the service."},
    {ERROR_SERVICE_DATABASE_LOCKED, "The service database is locked."},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    {ERROR_SERVICE_DISABLED,
     "The service cannot be started, either because it is disabled or because it has no enabled "
     "devices associated with it."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time."},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
     "The service process could not connect to the service controller."},
    {ERROR_EXCEPTION_IN_SERVICE,
     "An exception occurred in the service when handling the control request."},
    {ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."},
    {ERROR_SERVICE_DEPENDENCY_FAIL, "The dependency service or group failed to start."},
    {ERROR_SERVICE_LOGON_FAILED, "The service did not start due to a logon failure."},
    {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
    {ERROR_SERVICE_EXISTS, "The specified service already exists."},
    {ERROR_SERVICE_DEPENDENCY_DELETED,
     "The dependency service does not exist or has been marked for deletion."},
    {ERROR_DUPLICATE_SERVICE_NAME,
     "The name is already in use as either a service name or a service display name."},
};

}  // namespace

std::string SystemErrorText(WinError error) {
    // About thirty rows are scanned on each call; the view is copied into a std::string because
    // the caller owns the result.
    for (const auto& entry : kErrorTexts) {
        if (entry.error == error)
            return std::string(entry.text);
    }
    // A number missing from the table, for example 9999, gives "Unknown error 9999.", with the
    // number printed as unsigned decimal.
    return "Unknown error " + std::to_string(error) + ".";
}

WinError WinErrorFromErrno(int errnoValue) {
    // Only the errno values listed here have their own Windows number; 0 maps to success, so a
    // call that set no error reports none.
    switch (errnoValue) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        // Permission refusals and writes to a read-only file system all reach the operator as
        // "Access is denied.".
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENAMETOOLONG:
            return ERROR_INVALID_NAME;
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        // Every errno not named above, for example EEXIST or EIO, is reported as
        // ERROR_PROCESS_ABORTED.
        default:
            return ERROR_PROCESS_ABORTED;
    }
}

}  // namespace kelvane::platform
