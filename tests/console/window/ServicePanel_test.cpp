// The service panel against the real service manager on a fresh state folder:
// the captions for each state of the service, install, start, stop and
// uninstall through the buttons with the real kelvanesched and what it says
// shown, its refusals and the manager's shown for stale captions, and the console's schedule
// standing back while the service runs. Every test removes the service it made; nothing is left
// running.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "ConsoleTestSupport.h"
#include "console/widgets/CheckListBox.h"
#include "console/widgets/DateTimePicker.h"
#include "console/widgets/RadioGroup.h"
#include "platform/ServiceManager.h"

using namespace kelvane;
using namespace kelvane::console;
using namespace kelvane::console::test;
using platform::ServiceControl;
using platform::ServiceState;

namespace {

QString EnvPath(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// Waits for the condition, polling the panel and letting the event loop run.
bool WaitFor(Tarchiv& w, const std::function<bool()>& condition) {
    QDeadlineTimer deadline(std::chrono::seconds(30));
    for (;;) {
        w.t1Timer();
        if (condition()) {
            return true;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(50);
    }
}

bool OwnEnabled(const QWidget* widget) {
    return !widget->testAttribute(Qt::WA_ForceDisabled);
}

QString Panel(const Tarchiv& w) {
    return w.nt->text() + QStringLiteral(" | ") + w.nt1->text() +
           (OwnEnabled(w.nt1) ? QStringLiteral(" (enabled)") : QStringLiteral(" (disabled)"));
}

// A window on a fresh state folder whose program folder holds the real
// service program, and the manager of that folder.
struct PanelFixture {
    PanelFixture() {
        QDir(fixture.dir.path()).mkpath(QStringLiteral("bin"));
        QFile::link(EnvPath("KELVANE_SERVICE_PROGRAM"),
                    fixture.dir.filePath(QStringLiteral("bin/kelvanesched")));
        // Services started by the manager and the service program started by
        // the panel work on this folder; no systemd unit is written, and the
        // program reports on standard error instead of a message box.
        qputenv("KELVANE_HOME", fixture.dir.path().toLocal8Bit());
        qputenv("KELVANE_SYSTEMD_UNIT_DIR", QByteArray(""));
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        window = &fixture.Start();
        window->ScheduledRun = [this] { ++runs; };
        platform::ServiceManagerOptions options;
        options.startTimeout = std::chrono::seconds(20);
        options.controlTimeout = std::chrono::seconds(20);
        manager.emplace(*platform::ServiceManager::Open(fixture.dir.path().toStdString(), options));
    }

    ~PanelFixture() {
        // Nothing is left running or registered.
        if (auto service = manager->OpenService("KelvaneSched")) {
            if (auto status = service->QueryStatus();
                status && status->currentState != ServiceState::Stopped) {
                service->Control(ServiceControl::Stop);
                service->WaitWhilePending(std::chrono::seconds(20));
            }
            service->Delete();
        }
    }

    // Registers KelvaneSched with the test service program as its image.
    void Register(const std::string& imagePath) {
        platform::ServiceConfig config;
        config.serviceName = "KelvaneSched";
        config.displayName = "Kelvane";
        config.imagePath = imagePath;
        QVERIFY(manager->CreateService(config));
    }

    static std::string TestService(const std::string& arguments = {}) {
        return "\"" + EnvPath("KELVANE_TEST_SERVICE").toStdString() + "\"" +
               (arguments.empty() ? "" : " " + arguments);
    }

    ServiceState State() {
        auto service = manager->OpenService("KelvaneSched");
        return service ? service->QueryStatus()->currentState : ServiceState::Stopped;
    }

    void MakeScheduleDue() {
        window->rg3->SetItemIndex(1);
        for (int i = 0; i < window->cb1->Count(); ++i) {
            window->cb1->SetChecked(i, true);
        }
        window->dtp->SetDateTime(fixture.clock.m_now);
    }

    WindowFixture fixture;
    Tarchiv* window = nullptr;
    std::optional<platform::ServiceManager> manager;
    int runs = 0;
};

}  // namespace

class ServicePanelTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void notInstalled();
    void installStartStopUninstallThroughThePanel();
    void pausedAndPendingDisableTheButton();
    void staleCaptionsShowTheManagersRefusal();
    void serviceProgramFailuresAreShown();
};

void ServicePanelTest::initTestCase() {
    QVERIFY2(QFile::exists(EnvPath("KELVANE_SERVICE_PROGRAM")), "KELVANE_SERVICE_PROGRAM");
    QVERIFY2(QFile::exists(EnvPath("KELVANE_TEST_SERVICE")), "KELVANE_TEST_SERVICE");
}

void ServicePanelTest::notInstalled() {
    PanelFixture f;
    Tarchiv& w = *f.window;
    // Before the first poll a click on nt1 finds neither word and does nothing.
    QCOMPARE(w.nt->text(), QStringLiteral("nt"));
    QCOMPARE(w.nt1->text(), QStringLiteral("NT Service"));
    w.nt1Click();
    QVERIFY(f.fixture.dialogs->messages.isEmpty());

    w.t1Timer();
    QCOMPARE(Panel(w), QStringLiteral("Install Nt Service | ? (disabled)"));
    // A stale start caption: the service cannot be opened, nothing is shown.
    w.nt1->setText(QStringLiteral("Start NT Service"));
    w.nt1Click();
    QVERIFY(f.fixture.dialogs->messages.isEmpty());

    // No service program beside the console: the operator is told, since
    // the program that would report cannot.
    QVERIFY(QFile::remove(f.fixture.dir.filePath(QStringLiteral("bin/kelvanesched"))));
    w.ntClick();
    QCOMPARE(f.fixture.dialogs->errors.size(), 1);
    QVERIFY2(f.fixture.dialogs->errors.front().contains(QStringLiteral("bin/kelvanesched")),
             qPrintable(f.fixture.dialogs->errors.front()));
}

void ServicePanelTest::installStartStopUninstallThroughThePanel() {
    PanelFixture f;
    Tarchiv& w = *f.window;
    f.MakeScheduleDue();
    w.t1Timer();
    QCOMPARE(w.nt->text(), QStringLiteral("Install Nt Service"));

    // kelvanesched /Install from the program's folder: the console waits for
    // it and shows what it says.
    w.ntClick();
    QCOMPARE(w.nt->text(), QStringLiteral("Uninstall Nt Service"));
    QVERIFY2(f.fixture.dialogs->errors.isEmpty(),
             qPrintable(f.fixture.dialogs->errors.join(u'\n')));
    QCOMPARE(f.fixture.dialogs->messages.size(), 1);
    // Without systemd the program also says how to start the service at boot.
    QVERIFY2(f.fixture.dialogs->messages.front().startsWith(
                 QStringLiteral("Service installed successfully\nTo start the service at boot")),
             qPrintable(f.fixture.dialogs->messages.front()));
    QVERIFY2(f.fixture.dialogs->messages.front().contains(QStringLiteral("KELVANE_HOME=") +
                                                          f.fixture.dir.path()),
             qPrintable(f.fixture.dialogs->messages.front()));
    QCOMPARE(Panel(w), QStringLiteral("Uninstall Nt Service | Start NT Service (enabled)"));
    const auto config = f.manager->OpenService("KelvaneSched")->QueryConfig();
    QVERIFY(config);
    QCOMPARE(QString::fromStdString(config->displayName), QStringLiteral("Kelvane"));

    // Stopped: the console's own schedule runs.
    w.Timer1Timer();
    QCOMPARE(f.runs, 1);

    w.nt1Click();
    QVERIFY2(WaitFor(w, [&] { return w.nt1->text() == QStringLiteral("Stop NT Service"); }),
             qPrintable(Panel(w)));
    QVERIFY(OwnEnabled(w.nt1));
    QCOMPARE(f.State(), ServiceState::Running);
    // Running: the console stands back, even at the scheduled time.
    w.Timer1Timer();
    QCOMPARE(f.runs, 1);

    w.nt1Click();
    QVERIFY2(WaitFor(w, [&] { return w.nt1->text() == QStringLiteral("Start NT Service"); }),
             qPrintable(Panel(w)));
    w.Timer1Timer();
    QCOMPARE(f.runs, 2);

    w.ntClick();  // kelvanesched /UnInstall
    QCOMPARE(Panel(w), QStringLiteral("Install Nt Service | ? (disabled)"));
    QCOMPARE(f.fixture.dialogs->messages.size(), 2);
    QCOMPARE(f.fixture.dialogs->messages.last(),
             QStringLiteral("Service uninstalled successfully"));
    QVERIFY(f.fixture.dialogs->errors.isEmpty());
}

// The service program's refusals reach the operator as errors: installing a
// service that is there already, removing one that is not.
void ServicePanelTest::serviceProgramFailuresAreShown() {
    PanelFixture f;
    Tarchiv& w = *f.window;
    f.Register(PanelFixture::TestService());
    w.nt->setText(QStringLiteral("Install Nt Service"));  // stale: it exists
    w.ntClick();
    QVERIFY(f.fixture.dialogs->messages.isEmpty());
    QCOMPARE(f.fixture.dialogs->errors,
             QStringList{QStringLiteral("Service \"Kelvane\" failed to install with error: "
                                        "\"The specified service already exists.\"")});
    QCOMPARE(w.nt->text(), QStringLiteral("Uninstall Nt Service"));

    QCOMPARE(f.manager->OpenService("KelvaneSched")->Delete(), platform::ERROR_SUCCESS);
    w.nt->setText(QStringLiteral("Uninstall Nt Service"));  // stale: it is gone
    w.ntClick();
    QCOMPARE(f.fixture.dialogs->errors.size(), 2);
    QCOMPARE(f.fixture.dialogs->errors.last(),
             QStringLiteral("Service \"Kelvane\" failed to uninstall with error: "
                            "\"The specified service does not exist as an installed service.\""));
    QCOMPARE(w.nt->text(), QStringLiteral("Install Nt Service"));
    QVERIFY(f.fixture.dialogs->messages.isEmpty());
}

void ServicePanelTest::pausedAndPendingDisableTheButton() {
    PanelFixture f;
    Tarchiv& w = *f.window;
    f.MakeScheduleDue();
    f.Register(PanelFixture::TestService("--slow-start 3000"));
    w.t1Timer();
    QCOMPARE(Panel(w), QStringLiteral("Uninstall Nt Service | Start NT Service (enabled)"));

    QCOMPARE(f.manager->OpenService("KelvaneSched")->Start(), platform::ERROR_SUCCESS);
    // The service stays start pending for three seconds after connecting.
    QCOMPARE(f.State(), ServiceState::StartPending);
    w.t1Timer();
    QCOMPARE(Panel(w), QStringLiteral("Uninstall Nt Service | ? (disabled)"));
    // "?" is no stop caption: the console's schedule still runs.
    w.Timer1Timer();
    QCOMPARE(f.runs, 1);
    QVERIFY2(WaitFor(w, [&] { return w.nt1->text() == QStringLiteral("Stop NT Service"); }),
             qPrintable(Panel(w)));

    QVERIFY(f.manager->OpenService("KelvaneSched")->Control(ServiceControl::Pause));
    QVERIFY(WaitFor(w, [&] { return f.State() == ServiceState::Paused; }));
    w.t1Timer();
    QCOMPARE(Panel(w), QStringLiteral("Uninstall Nt Service | ? (disabled)"));
    // Nothing to click while paused.
    w.nt1Click();
    QCOMPARE(f.State(), ServiceState::Paused);

    QVERIFY(f.manager->OpenService("KelvaneSched")->Control(ServiceControl::Continue));
    QVERIFY2(WaitFor(w, [&] { return w.nt1->text() == QStringLiteral("Stop NT Service"); }),
             qPrintable(Panel(w)));
    QVERIFY(OwnEnabled(w.nt1));
    QVERIFY(f.fixture.dialogs->messages.isEmpty());
}

void ServicePanelTest::staleCaptionsShowTheManagersRefusal() {
    {
        PanelFixture f;
        Tarchiv& w = *f.window;
        f.Register(PanelFixture::TestService());
        QCOMPARE(f.manager->OpenService("KelvaneSched")->Start(), platform::ERROR_SUCCESS);
        QVERIFY(WaitFor(w, [&] { return f.State() == ServiceState::Running; }));
        // Started elsewhere since the last poll.
        w.nt1->setText(QStringLiteral("Start NT Service"));
        w.nt1->setEnabled(true);
        w.nt1Click();
        QCOMPARE(f.fixture.dialogs->messages,
                 QStringList{QStringLiteral("An instance of the service is already running.")});
        // Stopped elsewhere since the last poll.
        QVERIFY(f.manager->OpenService("KelvaneSched")->Control(ServiceControl::Stop));
        QVERIFY(WaitFor(w, [&] { return f.State() == ServiceState::Stopped; }));
        w.nt1->setText(QStringLiteral("Stop NT Service"));
        w.nt1->setEnabled(true);
        w.nt1Click();
        QCOMPARE(f.fixture.dialogs->messages.size(), 2);
        QCOMPARE(f.fixture.dialogs->messages.last(),
                 QStringLiteral("The service has not been started."));
    }
    {
        // The program file removed after installing.
        PanelFixture f;
        Tarchiv& w = *f.window;
        f.Register("\"" +
                   f.fixture.dir.filePath(QStringLiteral("gone/kelvanesched")).toStdString() +
                   "\"");
        w.t1Timer();
        QCOMPARE(w.nt1->text(), QStringLiteral("Start NT Service"));
        w.nt1Click();
        QCOMPARE(f.fixture.dialogs->messages,
                 QStringList{QStringLiteral("The service binary file could not be found.")});
        QCOMPARE(f.State(), ServiceState::Stopped);
    }
}

QTEST_MAIN(ServicePanelTest)
#include "ServicePanel_test.moc"
