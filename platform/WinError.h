// Windows error numbers and their system texts.
//
// The console shows these numbers and texts to the operator exactly as the
// Windows service manager would report them, so the platform layer answers in
// the same numbers rather than in errno values. 0 is success.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane::platform {

using WinError = std::uint32_t;

inline constexpr WinError ERROR_SUCCESS = 0;
inline constexpr WinError ERROR_FILE_NOT_FOUND = 2;
inline constexpr WinError ERROR_PATH_NOT_FOUND = 3;
inline constexpr WinError ERROR_ACCESS_DENIED = 5;
inline constexpr WinError ERROR_INVALID_HANDLE = 6;
inline constexpr WinError ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr WinError ERROR_INVALID_PARAMETER = 87;
inline constexpr WinError ERROR_INVALID_NAME = 123;
inline constexpr WinError ERROR_BAD_EXE_FORMAT = 193;
inline constexpr WinError ERROR_CANTREAD = 1012;
inline constexpr WinError ERROR_CANTWRITE = 1013;
inline constexpr WinError ERROR_DEPENDENT_SERVICES_RUNNING = 1051;
inline constexpr WinError ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr WinError ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr WinError ERROR_SERVICE_NO_THREAD = 1054;
inline constexpr WinError ERROR_SERVICE_DATABASE_LOCKED = 1055;
inline constexpr WinError ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr WinError ERROR_SERVICE_DISABLED = 1058;
inline constexpr WinError ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr WinError ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr WinError ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr WinError ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr WinError ERROR_EXCEPTION_IN_SERVICE = 1064;
inline constexpr WinError ERROR_PROCESS_ABORTED = 1067;
inline constexpr WinError ERROR_SERVICE_DEPENDENCY_FAIL = 1068;
inline constexpr WinError ERROR_SERVICE_LOGON_FAILED = 1069;
inline constexpr WinError ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr WinError ERROR_SERVICE_EXISTS = 1073;
inline constexpr WinError ERROR_SERVICE_DEPENDENCY_DELETED = 1075;
inline constexpr WinError ERROR_DUPLICATE_SERVICE_NAME = 1078;

// The system's text for an error number, as FormatMessage gives it without
// inserts and without the trailing line break. Unknown numbers give
// "Unknown error N.".
std::string SystemErrorText(WinError error);

// The nearest Windows number for an errno value from a file or process call.
WinError WinErrorFromErrno(int errnoValue);

}  // namespace kelvane::platform
