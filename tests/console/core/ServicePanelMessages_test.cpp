// The service panel's messages for the codes the manager answers with: each
// table's codes have their texts, a code of the other table or none shows
// nothing.
#include "console/core/ServicePanelMessages.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::console {
namespace {

struct MessageCase {
    platform::WinError code;
    const char* start;  // "" for no message
    const char* stop;
};

const MessageCase kCases[] = {
    {3, "The service binary file could not be found.", ""},
    {5, "The specified handle was not opened with SERVICE_START access.",
     "The specified handle was not opened with the necessary access."},
    {6, "The specified handle is invalid.", ""},
    {1051, "", "The service cannot be stopped because other running services are dependent on it."},
    {1052, "", "The requested control code is not valid, or it is unacceptable to the service."},
    {1053, "The service did not respond to the start request in a timely fashion.",
     "The service did not respond to the start request in a timely fashion."},
    {1054, "A thread could not be created for the Win32 service.", ""},
    {1055, "The database is locked.", ""},
    {1056, "An instance of the service is already running.", ""},
    {1058, "The service has been disabled.", ""},
    {1061, "",
     "The requested control code cannot be sent to the service because the state of the service "
     "is SERVICE_STOPPED, SERVICE_START_PENDING, or SERVICE_STOP_PENDING."},
    {1062, "", "The service has not been started."},
    {1068, "The service depends on another service that has failed to start.", ""},
    {1069, "The service could not be logged on.", ""},
    {1072, "The service has been marked for deletion.", ""},
    {1075, "The service depends on a service that does not exist or has been marked for deletion.",
     ""},
    // Codes the manager gives that have no message: nothing is shown.
    {0, "", ""},
    {2, "", ""},
    {1060, "", ""},
    {1063, "", ""},
    {1067, "", ""},
    {1073, "", ""},
};

TEST(ServicePanelMessages, EachCodeHasItsTextOrNone) {
    for (const MessageCase& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(std::string(StartServiceErrorText(c.code)), c.start);
        EXPECT_EQ(std::string(StopServiceErrorText(c.code)), c.stop);
    }
}

}  // namespace
}  // namespace kelvane::console
