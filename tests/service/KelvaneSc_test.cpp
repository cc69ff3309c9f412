#include "platform/ServiceManager.h"
#include "tests/platform/ServiceTestSupport.h"

#include <gtest/gtest.h>

namespace kelvane::service {
namespace {

using platform::ServiceConfig;
using platform::ServiceManager;

class KelvaneScTest : public ::testing::Test {
  protected:
    test::ProcessResult Sc(std::vector<std::string> args) {
        args.insert(args.begin(), KELVANE_SC);
        return test::RunProcess(args, {{"KELVANE_HOME", m_home.Path().string()}});
    }

    void Install(const std::string& name) {
        auto manager = ServiceManager::Open(m_home.Path());
        ASSERT_TRUE(manager);
        ServiceConfig config;
        config.serviceName = name;
        config.displayName = "Kelvane";
        config.imagePath = std::string("\"") + KELVANE_TEST_SERVICE + "\"";
        ASSERT_TRUE(manager->CreateService(config));
    }

    test::TempStateFolder m_home;
};

TEST_F(KelvaneScTest, UsageAndBadArguments) {
    const auto help = Sc({"-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: kelvane-sc"), std::string::npos);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"query"}, {"list", "extra"}, {"frobnicate", "X"}, {"start", "a", "b"}}) {
        const auto result = Sc(args);
        EXPECT_EQ(result.exitCode, 2) << testing::PrintToString(args);
        EXPECT_NE(result.err.find("usage: kelvane-sc"), std::string::npos);
    }
}

TEST_F(KelvaneScTest, DrivesAServiceThroughItsStates) {
    Install("KelvaneSched");
    struct Step {
        std::vector<std::string> args;
        int exitCode;
        const char* out;  // expected in standard output
        const char* err;  // expected in standard error ("" for none)
    };
    const Step steps[] = {
        {{"query", "KelvaneSched"}, 0, "state:             1 STOPPED", ""},
        {{"stop", "KelvaneSched"},
         1,
         "",
         "KelvaneSched: error 1062: The service has not been started.\n"},
        {{"pause", "KelvaneSched"}, 1, "", "error 1062: The service has not been started."},
        {{"start", "kelvanesched"}, 0, "state:             4 RUNNING", ""},
        {{"start", "KelvaneSched"},
         1,
         "",
         "KelvaneSched: error 1056: An instance of the service is already running."},
        {{"list"}, 0, "KelvaneSched             RUNNING", ""},
        {{"pause", "KelvaneSched"}, 0, "state:             7 PAUSED", ""},
        {{"continue", "KelvaneSched"}, 0, "state:             4 RUNNING", ""},
        {{"query", "KelvaneSched"}, 0, "controls accepted: stop, pause, continue, shutdown", ""},
        {{"stop", "KelvaneSched"}, 0, "state:             1 STOPPED", ""},
        {{"list"}, 0, "KelvaneSched             STOPPED                  0  Kelvane", ""},
    };
    for (const auto& step : steps) {
        const auto result = Sc(step.args);
        SCOPED_TRACE(testing::PrintToString(step.args) + "\nout: " + result.out +
                     "\nerr: " + result.err);
        EXPECT_EQ(result.exitCode, step.exitCode);
        EXPECT_NE(result.out.find(step.out), std::string::npos);
        if (*step.err) {
            EXPECT_NE(result.err.find(step.err), std::string::npos);
        } else {
            EXPECT_EQ(result.err, "");
        }
    }
}

TEST_F(KelvaneScTest, ReportsManagerErrorsWithNumberAndText) {
    const auto missing = Sc({"query", "NoSuchService"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err,
              "kelvane-sc: NoSuchService: error 1060: The specified service does not exist as an "
              "installed service.\n");

    auto manager = ServiceManager::Open(m_home.Path());
    ASSERT_TRUE(manager);
    ServiceConfig config;
    config.serviceName = "Gone";
    config.imagePath = "\"" + (m_home.Path() / "removed-program").string() + "\"";
    ASSERT_TRUE(manager->CreateService(config));
    const auto gone = Sc({"start", "Gone"});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_EQ(gone.err, "kelvane-sc: Gone: error 3: The system cannot find the path specified.\n");

    const auto empty = Sc({"list"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_NE(empty.out.find("Gone "), std::string::npos);
}

}  // namespace
}  // namespace kelvane::service
