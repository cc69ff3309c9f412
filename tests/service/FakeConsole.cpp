// A stand-in for the console in the scheduler's end-to-end tests. Each run
// appends to $KELVANE_HOME/console.log
//   start <pid> <arguments...> home=<KELVANE_HOME>[ missed=<MISSEDRUN>]
// and, when $KELVANE_HOME/console.delay holds a number of milliseconds, waits
// that long before it appends
//   end <pid>
// (at once otherwise). Unlike the real console it leaves MISSEDRUN in place,
// so the tests see the service clear it.
#include "platform/Registry.h"
#include "service/core/RunStatus.h"
#include "service/core/ScheduleStore.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    const char* home = std::getenv("KELVANE_HOME");
    if (home == nullptr)
        return 2;
    const std::string folder = home;
    std::string line = "start " + std::to_string(::getpid());
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    line += " home=" + folder;
    kelvane::platform::TRegistry settings(folder + "/machine.reg");
    settings.SetRootKey(kelvane::platform::RootKey::HKEY_LOCAL_MACHINE);
    if (settings.OpenKey(kelvane::service::kSettingsRootKey, false)) {
        if (const auto missed = settings.ReadDateTime(kelvane::service::kMissedRunValue))
            line += " missed=" + kelvane::platform::FormatDateTime(*missed);
    }
    line += "\n";
    {
        std::ofstream log(folder + "/console.log", std::ios::app);
        log << line;
    }
    long delay = 0;
    std::ifstream(folder + "/console.delay") >> delay;
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::ofstream log(folder + "/console.log", std::ios::app);
    log << "end " << ::getpid() << "\n";
    return 0;
}
