/*
 * Drives a ServiceManager opened on a temporary state folder through the lives of real processes
 * started from the KELVANE_TEST_SERVICE program, whose switches choose how that program behaves.
 * Each fixture test opens the manager in SetUp, creates services with CreateService, starts them,
 * sends controls and waits through pending states with WaitWhilePending. Whether a process has
 * really exited is judged by the run lock in its service files, not by its reported status. Error
 * codes are checked both as numbers and through SystemErrorText. The last two tests run the
 * service program outside any manager and check how command lines are split.
 */
#include "platform/ServiceManager.h"

#include "platform/CommandLine.h"
#include "platform/EventLog.h"
#include "platform/Registry.h"
#include "platform/ServiceLauncher.h"
#include "platform/ServiceRuntime.h"
#include "tests/platform/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <cstring>

namespace kelvane::platform {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

constexpr const char* kName = "KelvaneTest";
constexpr const char* kDisplayName = "Kelvane Test Service";

// Keeps a path with spaces as one argument under SplitCommandLine's rules; for example, /opt/a
// b/svc becomes "/opt/a b/svc".
std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

class ServiceManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ServiceManagerOptions options;
        // Generous timeouts, so only a program that truly hangs trips them. The timeout test opens
        // a second manager with a short start timeout.
        options.startTimeout = 20s;
        options.controlTimeout = 20s;
        auto manager = ServiceManager::Open(m_home.Path(), options);
        // Failing here stops the test before m_manager is used while still empty.
        ASSERT_TRUE(manager) << manager.Error();
        m_manager.emplace(std::move(*manager));
    }

    // The image path is the quoted test program followed by any switches. For example,
    // Create("--stop-only") yields "\"<program>\" --stop-only".
    ServiceHandle Create(const std::string& arguments = "", const std::string& name = kName) {
        ServiceConfig config;
        config.serviceName = name;
        config.displayName = kDisplayName;
        config.imagePath =
            Quoted(KELVANE_TEST_SERVICE) + (arguments.empty() ? "" : " " + arguments);
        auto service = m_manager->CreateService(config);
        EXPECT_TRUE(service) << service.Error();
        return *service;
    }

    // When the wait fails, a default-constructed status is returned, so the caller's state
    // comparison fails too instead of reading an error result.
    static ServiceStatus Settled(const ServiceHandle& service) {
        auto status = service.WaitWhilePending(20s);
        EXPECT_TRUE(status) << status.Error();
        return status ? *status : ServiceStatus{};
    }

    // True once no process holds the service's run lock. The tests take this as the service
    // process having exited.
    static bool ProcessGone(const ServiceHandle& service, const std::filesystem::path& home) {
        return !service_runtime::FileLock::IsHeld(
            service_runtime::ServiceFiles(home, service.Name()).runLock);
    }

    test::TempStateFolder m_home;
    // Held in an optional because a ServiceManager is only obtained from Open, which runs in
    // SetUp.
    std::optional<ServiceManager> m_manager;
};

TEST_F(ServiceManagerTest, LifecycleThroughEveryState) {
    const ServiceHandle service = Create();
    auto status = service.QueryStatus();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->currentState, ServiceState::Stopped);
    EXPECT_EQ(status->processId, 0u);

    ASSERT_EQ(service.Start(), ERROR_SUCCESS);
    ServiceStatus running = Settled(service);
    ASSERT_EQ(running.currentState, ServiceState::Running);
    const auto pid = static_cast<pid_t>(running.processId);
    ASSERT_GT(pid, 1);
    // getsid returning the pid itself means the service process leads its own session, and so also
    // its own process group.
    EXPECT_EQ(::getsid(pid), pid) << "the service runs in a session of its own";
    EXPECT_EQ(running.controlsAccepted,
              SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN);

    struct Step {
        ServiceControl control;
        ServiceState settlesIn;
    };
    // Interrogate only reports state, so its row expects the service to stay where the previous
    // control left it.
    const Step steps[] = {
        {ServiceControl::Pause, ServiceState::Paused},
        {ServiceControl::Interrogate, ServiceState::Paused},
        {ServiceControl::Continue, ServiceState::Running},
        {ServiceControl::Interrogate, ServiceState::Running},
        {ServiceControl::Stop, ServiceState::Stopped},
    };
    for (const auto& step : steps) {
        // Tags any failure with the control's numeric value, so the failing row can be told apart.
        SCOPED_TRACE(static_cast<int>(step.control));
        auto reply = service.Control(step.control);
        ASSERT_TRUE(reply) << reply.Error() << " " << SystemErrorText(reply.Error());
        EXPECT_EQ(Settled(service).currentState, step.settlesIn);
    }
    // Waiting for the lock to be released first means the final status, exit code and zero process
    // id are read after the process has exited.
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(service, m_home.Path()); }));
    status = service.QueryStatus();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->currentState, ServiceState::Stopped);
    EXPECT_EQ(status->win32ExitCode, 0u);
    EXPECT_EQ(status->processId, 0u);

    // The service read its display name from the hive of this state folder and
    // logged it: the manager passed KELVANE_HOME on.
    const std::string log = test::ReadFile(m_home.Path() / "eventlog");
    // The log line is tab separated: service name, "Information", two zero fields, then the
    // message text.
    EXPECT_NE(log.find(std::string(kName) + "\tInformation\t0\t0\tstarted: " + kDisplayName + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\tstopped\n"), std::string::npos) << log;
}

TEST_F(ServiceManagerTest, ServiceDatabaseErrors) {
    const ServiceHandle service = Create();

    ServiceConfig again;
    again.serviceName = "kelvanetest";  // names compare without letter case
    again.imagePath = "/bin/true";
    const auto duplicate = m_manager->CreateService(again);
    EXPECT_EQ(duplicate.Error(), ERROR_SERVICE_EXISTS);
    EXPECT_EQ(SystemErrorText(duplicate.Error()), "The specified service already exists.");

    auto reopened = m_manager->OpenService("KELVANETEST");
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->Name(), kName);
    const auto config = reopened->QueryConfig();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->displayName, kDisplayName);
    EXPECT_EQ(config->serviceType, SERVICE_WIN32_OWN_PROCESS);

    // Each name is rejected: the empty one, one with either slash, "..", and one containing a tab.
    for (const char* bad : {"", "a/b", "a\\b", "..", "tab\there"}) {
        EXPECT_EQ(m_manager->OpenService(bad).Error(), ERROR_INVALID_NAME) << bad;
    }

    // A stop sent to a service that was never started is refused as not active, rather than being
    // ignored.
    EXPECT_EQ(service.Control(ServiceControl::Stop).Error(), ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_EQ(SystemErrorText(ERROR_SERVICE_NOT_ACTIVE), "The service has not been started.");

    ServiceConfig disabled;
    disabled.serviceName = "Disabled";
    disabled.imagePath = Quoted(KELVANE_TEST_SERVICE);
    disabled.startType = SERVICE_DISABLED;
    const auto off = m_manager->CreateService(disabled);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->Start(), ERROR_SERVICE_DISABLED);
    // A disabled service cannot start, but it can still be deleted.
    EXPECT_EQ(off->Delete(), ERROR_SUCCESS);

    EXPECT_EQ(service.Delete(), ERROR_SUCCESS);
    const auto gone = m_manager->OpenService(kName);
    EXPECT_EQ(gone.Error(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(SystemErrorText(gone.Error()),
              "The specified service does not exist as an installed service.");
    // The handle outlives the deletion, and calls through it report the service as missing.
    EXPECT_EQ(service.Start(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(service.Delete(), ERROR_SERVICE_DOES_NOT_EXIST);
    const auto names = m_manager->EnumServices();
    ASSERT_TRUE(names);
    // Both services are now deleted, so the enumeration comes back empty.
    EXPECT_TRUE(names->empty());
}

TEST_F(ServiceManagerTest, RunningServiceRefusesSecondStartAndWrongControls) {
    // With --stop-only the program accepts only the stop control, so Pause and Shutdown below are
    // refused and the state stays Running.
    const ServiceHandle service = Create("--stop-only");
    ASSERT_EQ(service.Start(), ERROR_SUCCESS);
    ASSERT_EQ(Settled(service).currentState, ServiceState::Running);

    EXPECT_EQ(service.Start(), ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_EQ(SystemErrorText(ERROR_SERVICE_ALREADY_RUNNING),
              "An instance of the service is already running.");
    EXPECT_EQ(service.Control(ServiceControl::Pause).Error(), ERROR_INVALID_SERVICE_CONTROL);
    EXPECT_EQ(service.Control(ServiceControl::Shutdown).Error(), ERROR_INVALID_SERVICE_CONTROL);
    EXPECT_EQ(Settled(service).currentState, ServiceState::Running);

    // Deleting a running service marks it; it may not start again and goes
    // once it has stopped.
    EXPECT_EQ(service.Delete(), ERROR_SUCCESS);
    // A second delete of the running service reports it as already marked.
    EXPECT_EQ(service.Delete(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_TRUE(m_manager->OpenService(kName)) << "still there while it runs";
    ASSERT_TRUE(service.Control(ServiceControl::Stop));
    EXPECT_EQ(Settled(service).currentState, ServiceState::Stopped);
    ASSERT_TRUE(WaitUntil([&] { return ProcessGone(service, m_home.Path()); }));
    // Once stopped, the marked service cannot be started again, and opening it by name now finds
    // nothing.
    EXPECT_EQ(service.Start(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(m_manager->OpenService(kName).Error(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceManagerTest, ControlsDuringStartPendingAreRefused) {
    const ServiceHandle service = Create("--slow-start 1500");
    ASSERT_EQ(service.Start(), ERROR_SUCCESS);
    const auto status = service.QueryStatus();
    ASSERT_TRUE(status);
    // The status may already have moved on to Running by the time it is read, so the refusal is
    // only checked when the service is still StartPending.
    if (status->currentState == ServiceState::StartPending) {
        EXPECT_EQ(service.Control(ServiceControl::Stop).Error(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    }
    EXPECT_EQ(Settled(service).currentState, ServiceState::Running);
    ASSERT_TRUE(service.Control(ServiceControl::Stop));
    EXPECT_EQ(Settled(service).currentState, ServiceState::Stopped);
}

TEST_F(ServiceManagerTest, KilledServiceReadsStoppedAndStartsAgain) {
    const ServiceHandle service = Create();
    ASSERT_EQ(service.Start(), ERROR_SUCCESS);
    const ServiceStatus running = Settled(service);
    ASSERT_EQ(running.currentState, ServiceState::Running);

    // A negative pid sends SIGKILL to the whole process group. The service leads its own group, so
    // any children it started die with it.
    ASSERT_EQ(::kill(-static_cast<pid_t>(running.processId), SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] { return ProcessGone(service, m_home.Path()); }));
    const service_runtime::ServiceFiles files(m_home.Path(), kName);
    EXPECT_TRUE(std::filesystem::exists(files.socket)) << "a crash leaves its socket behind";

    auto status = service.QueryStatus();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->currentState, ServiceState::Stopped);
    // A killed service reads Stopped with ERROR_PROCESS_ABORTED as its exit code, unlike the zero
    // left by a clean stop.
    EXPECT_EQ(status->win32ExitCode, ERROR_PROCESS_ABORTED);
    EXPECT_EQ(status->processId, 0u);
    EXPECT_EQ(service.Control(ServiceControl::Stop).Error(), ERROR_SERVICE_NOT_ACTIVE);

    ASSERT_EQ(service.Start(), ERROR_SUCCESS);
    const ServiceStatus again = Settled(service);
    EXPECT_EQ(again.currentState, ServiceState::Running);
    // The restart runs a new process rather than reporting the killed one.
    EXPECT_NE(again.processId, running.processId);
    ASSERT_TRUE(service.Control(ServiceControl::Stop));
    EXPECT_EQ(Settled(service).currentState, ServiceState::Stopped);
}

TEST_F(ServiceManagerTest, ChildrenOfTheServiceInheritNeitherItsLockNorItsName) {
    const ServiceHandle service = Create("--spawn-children");
    ASSERT_EQ(service.Start(), ERROR_SUCCESS);
    ASSERT_EQ(Settled(service).currentState, ServiceState::Running);
    // The child copy of the service program was not started by the manager.
    ASSERT_TRUE(WaitUntil([&] {
        // The child copy writes error 1063 to child.err. The test polls until that text appears,
        // because the child runs on its own schedule.
        return test::ReadFile(m_home.Path() / "child.err").find("error 1063") != std::string::npos;
    })) << test::ReadFile(m_home.Path() / "child.err");

    // `sleep` outlives the service, as a console started by the scheduler does;
    // the service still reads stopped and starts again.
    ASSERT_TRUE(service.Control(ServiceControl::Stop));
    EXPECT_EQ(Settled(service).currentState, ServiceState::Stopped);
    ASSERT_TRUE(WaitUntil([&] { return ProcessGone(service, m_home.Path()); }));
    ASSERT_EQ(service.Start(), ERROR_SUCCESS);
    EXPECT_EQ(Settled(service).currentState, ServiceState::Running);
    ASSERT_TRUE(service.Control(ServiceControl::Stop));
    EXPECT_EQ(Settled(service).currentState, ServiceState::Stopped);
}

TEST_F(ServiceManagerTest, StaleFilesFromAnotherRunNeverBlockAStart) {
    const ServiceHandle service = Create();
    const service_runtime::ServiceFiles files(m_home.Path(), kName);
    // A status claiming "running" for a process that is long gone, and a
    // socket file with no listener.
    ServiceStatus stale;
    stale.currentState = ServiceState::Running;
    stale.processId = 1;
    ASSERT_TRUE(service_runtime::WriteStatusFile(files.status, stale));
    {
        // Binding creates the socket file on disk. Closing it without ever listening leaves a file
        // that nothing answers on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy stops one byte short of sun_path's size, so the zeroed struct keeps a
        // terminating zero.
        std::strncpy(address.sun_path, files.socket.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    auto status = service.QueryStatus();
    ASSERT_TRUE(status);
    // Neither the "running" status file nor the dead socket makes the service read as running.
    EXPECT_EQ(status->currentState, ServiceState::Stopped);
    EXPECT_EQ(service.Control(ServiceControl::Stop).Error(), ERROR_SERVICE_NOT_ACTIVE);
    ASSERT_EQ(service.Start(), ERROR_SUCCESS);
    EXPECT_EQ(Settled(service).currentState, ServiceState::Running);
    ASSERT_TRUE(service.Control(ServiceControl::Stop));
    EXPECT_EQ(Settled(service).currentState, ServiceState::Stopped);
}

TEST_F(ServiceManagerTest, SigtermStopsTheService) {
    // Sent while running, and while still start pending (delivered as the stop
    // control once the service accepts it).
    for (const std::string arguments : {"", "--slow-start 500"}) {
        SCOPED_TRACE(arguments);
        const std::string name = arguments.empty() ? "Plain" : "Slow";
        const ServiceHandle service = Create(arguments, name);
        ASSERT_EQ(service.Start(), ERROR_SUCCESS);
        const auto started = service.QueryStatus();
        ASSERT_TRUE(started);
        ASSERT_GT(started->processId, 1u);
        // A positive pid sends SIGTERM only to the service process, not to its group.
        ASSERT_EQ(::kill(static_cast<pid_t>(started->processId), SIGTERM), 0);
        ASSERT_TRUE(WaitUntil([&] { return ProcessGone(service, m_home.Path()); }));
        const auto status = service.QueryStatus();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->currentState, ServiceState::Stopped);
        EXPECT_EQ(status->win32ExitCode, 0u) << "a clean stop, not a crash";
    }
    const std::string log = test::ReadFile(m_home.Path() / "eventlog");
    EXPECT_NE(log.find("Plain\tInformation\t0\t0\tstopped\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Slow\tInformation\t0\t0\tstopped\n"), std::string::npos) << log;
}

// Both threads call Start on the same handle at about the same time. Exactly one call must succeed
// while the other sees ERROR_SERVICE_ALREADY_RUNNING, and the order between them is free.
TEST_F(ServiceManagerTest, TwoManagersStartingAtOnceStartOneProcess) {
    const ServiceHandle service = Create("--slow-start 300");
    WinError first = 0, second = 0;
    std::thread other([&] { second = service.Start(); });
    first = service.Start();
    other.join();
    EXPECT_TRUE((first == ERROR_SUCCESS && second == ERROR_SERVICE_ALREADY_RUNNING) ||
                (second == ERROR_SUCCESS && first == ERROR_SERVICE_ALREADY_RUNNING))
        << first << " " << second;
    EXPECT_EQ(Settled(service).currentState, ServiceState::Running);
    // Shutdown is among the accepted controls and ends in Stopped, just as Stop does.
    ASSERT_TRUE(service.Control(ServiceControl::Shutdown));
    EXPECT_EQ(Settled(service).currentState, ServiceState::Stopped);
}

TEST_F(ServiceManagerTest, StartFailuresReportTheirErrors) {
    struct Case {
        std::string imagePath;
        WinError expected;
    };
    const std::string missing = (m_home.Path() / "no-such-program").string();
    const std::string notExecutable = (m_home.Path() / "plain-file").string();
    { std::ofstream(notExecutable) << "data"; }
    // The cases, in order: a missing program; a path beneath a missing file; a bare name not found
    // on the search path; a file without execute permission; the test program exiting before it
    // connects; and /bin/true, which exits without ever connecting.
    const Case cases[] = {
        {Quoted(missing), ERROR_PATH_NOT_FOUND},
        {Quoted(missing + "/inside") + " /x", ERROR_PATH_NOT_FOUND},
        {"kelvane-no-such-program-on-path", ERROR_PATH_NOT_FOUND},
        {Quoted(notExecutable), ERROR_ACCESS_DENIED},
        {Quoted(KELVANE_TEST_SERVICE) + " --exit-before-connect", ERROR_PROCESS_ABORTED},
        {"/bin/true", ERROR_PROCESS_ABORTED},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.imagePath);
        ServiceConfig config;
        // Each case gets its own service name, Broken0, Broken1 and so on, so no two creations
        // collide.
        config.serviceName = "Broken" + std::to_string(n++);
        config.imagePath = c.imagePath;
        const auto service = m_manager->CreateService(config);
        ASSERT_TRUE(service);
        // gtest evaluates the streamed message only when the check fails, so a failing case calls
        // Start a second time.
        EXPECT_EQ(service->Start(), c.expected) << SystemErrorText(service->Start());
        const auto status = service->QueryStatus();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->currentState, ServiceState::Stopped);
    }
    EXPECT_EQ(SystemErrorText(ERROR_PATH_NOT_FOUND), "The system cannot find the path specified.");

    // A key whose ImagePath value was removed.
    const ServiceHandle service = Create();
    {
        // The hive file is opened directly. The braces end the registry object's life before Start
        // reads the hive again.
        TRegistry registry(m_home.Path() / "machine.reg");
        registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(std::string(kServicesKey) + "\\" + kName, false));
        ASSERT_TRUE(registry.DeleteValue("ImagePath"));
    }
    // A service key with no ImagePath value fails to start with the same error as a missing
    // program.
    EXPECT_EQ(service.Start(), ERROR_PATH_NOT_FOUND);
}

TEST_F(ServiceManagerTest, ServiceThatNeverConnectsTimesOutAndIsKilled) {
    ServiceManagerOptions options;
    options.startTimeout = 500ms;
    // A second manager opened on the same state folder, with a short start timeout. The service is
    // created through the fixture's manager and opened here by name.
    auto manager = ServiceManager::Open(m_home.Path(), options);
    ASSERT_TRUE(manager);
    Create("--hang-before-connect");
    const auto service = manager->OpenService(kName);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->Start(), ERROR_SERVICE_REQUEST_TIMEOUT);
    EXPECT_EQ(SystemErrorText(ERROR_SERVICE_REQUEST_TIMEOUT),
              "The service did not respond to the start or control request in a timely fashion.");
    // Killed with its group: the program that never connected is gone.
    pid_t pid = 0;
    ASSERT_TRUE(WaitUntil([&] {
        // The hanging program writes its pid to hang.pid. The read repeats until a positive pid is
        // there.
        std::ifstream(m_home.Path() / "hang.pid") >> pid;
        return pid > 0;
    }));
    // The timeout does more than report an error: the process it gave up on must end as well.
    EXPECT_TRUE(WaitUntil([&] { return !test::ProcessAlive(pid); }));
    const auto status = service->QueryStatus();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->currentState, ServiceState::Stopped);
}

TEST(ServiceProgram, RunDirectlyFailsWith1063OnStandardError) {
    test::TempStateFolder home;
    const auto result =
        test::RunProcess({KELVANE_TEST_SERVICE}, {{"KELVANE_HOME", home.Path().string()},
                                                  {"KELVANE_SERVICE_NAME", ""},
                                                  {"KELVANE_SERVICE_READY_FD", ""}});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.err.find("1063"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("The service process could not connect to the service controller."),
              std::string::npos)
        << result.err;
}

TEST(ServiceCommandLine, SplitsByTheWindowsRules) {
    struct Case {
        std::string line;
        std::vector<std::string> args;
    };
    // Backslashes are literal unless they come before a quote. An even run before a quote halves
    // and the quote then toggles quoting; an odd run halves and leaves a literal quote. A line of
    // only spaces yields no arguments.
    const Case cases[] = {
        {"\"/opt/kelvane dir/kelvanesched\"", {"/opt/kelvane dir/kelvanesched"}},
        {"/usr/bin/x a  b\tc", {"/usr/bin/x", "a", "b", "c"}},
        {"x \"a b\" c", {"x", "a b", "c"}},
        {"x a\\\\\"b c\"", {"x", "a\\b c"}},
        {"x a\\\"b", {"x", "a\"b"}},
        {"x a\\b", {"x", "a\\b"}},
        // Inside quotes "" gives one quote and ends the quoted part.
        {"x \"a \"\"q\"\" b\"", {"x", "a \"q", "b"}},
        {"\"C:\\Program Files\\k.exe\" /Install", {"C:\\Program Files\\k.exe", "/Install"}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
    }
}

}  // namespace
}  // namespace kelvane::platform
