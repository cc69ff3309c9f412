// The control panel of the scheduler service: install and remove it by
// running the service program from the console's own folder (in the build
// tree, the service's build folder) and showing what it says, start and stop
// it through the service manager, and show its state every second.
//
// The captions carry the state: the click handlers decide by searching them
// for a word with exact letter case, so "Uninstall Nt Service" does not hold
// "Install" and the first caption "NT Service" holds neither "Start" nor
// "Stop". Between a click and the next poll a caption may be out of date; the
// handlers act on what they find and the manager's refusal is shown.
//
// The service manager works on the state folder that holds the console's hive,
// so the console sees exactly the services whose settings it writes.
#include "console/Tarchiv.h"

#include <QCoreApplication>
#include <QPushButton>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "console/core/ProgramFiles.h"
#include "console/core/ServicePanelMessages.h"
#include "console/widgets/Dialogs.h"
#include "platform/ChildProcess.h"
#include "platform/CodePage.h"
#include "platform/ServiceManager.h"

namespace kelvane::console {

namespace {

platform::ScResult<platform::ServiceManager> OpenManager(const std::filesystem::path& hivePath) {
    return platform::ServiceManager::Open(hivePath.parent_path());
}

// The handle keeps what it needs of the manager alive on its own.
platform::ScResult<platform::ServiceHandle> OpenNamedService(const std::filesystem::path& hivePath,
                                                             const QString& name) {
    const auto manager = OpenManager(hivePath);
    if (!manager) {
        return manager.Error();
    }
    return manager->OpenService(name.toStdString());
}

// The service program registers or removes the service and writes a unit
// file; it never waits for anything for long. A program that hangs all the
// same is stopped, so the window cannot stay frozen.
constexpr std::chrono::seconds kServiceProgramLimit{30};

// Takes every byte waiting in the child's pipe.
void ReadAll(platform::ChildProcess& child, std::string& output) {
    char buffer[platform::ChildProcess::kPipeBufferSize];
    while (const std::size_t got = child.Read(buffer, sizeof buffer)) {
        output.append(buffer, got);
    }
}

}  // namespace

void Tarchiv::t1Timer() {
    const auto manager = OpenManager(m_options.hivePath);
    if (!manager) {
        return;
    }
    const auto service = manager->OpenService(kSchedulerServiceName);
    if (!service) {
        nt->setText(QStringLiteral("Install Nt Service"));
        nt1->setEnabled(false);
        nt1->setText(QStringLiteral("?"));
        return;
    }
    nt->setText(QStringLiteral("Uninstall Nt Service"));
    const auto status = service->QueryStatus();
    nt1->setEnabled(static_cast<bool>(status));
    if (!status) {
        return;
    }
    switch (status->currentState) {
        case platform::ServiceState::Stopped:
            nt1->setText(QStringLiteral("Start NT Service"));
            break;
        case platform::ServiceState::Running:
            nt1->setText(QStringLiteral("Stop NT Service"));
            break;
        default:
            nt1->setEnabled(false);
            nt1->setText(QStringLiteral("?"));
            break;
    }
}

void Tarchiv::ntClick() {
    const QString option = nt->text().contains(QStringLiteral("Install"), Qt::CaseSensitive)
                               ? QStringLiteral("/Install")
                               : QStringLiteral("/UnInstall");
    const std::string program = ServiceProgramPath(m_options.programPath).string();
    // The program gets its path and switch as separate arguments: no shell
    // reads the folder's name. It runs on the console's state folder and says
    // on standard error what it did; the console waits for it and shows that.
    const std::string home = "KELVANE_HOME=" + m_options.hivePath.parent_path().string();
    platform::ChildProcess child;
    if (const int error =
            child.Start({program, option.toStdString()}, platform::ChildOutput::Pipe, {home});
        error != 0) {
        m_dialogs->ShowError(this, QStringLiteral("Cannot start \"%1\": %2")
                                       .arg(QString::fromStdString(program),
                                            QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    // The window is painted meanwhile, but takes no clicks: the program
    // changes what the buttons mean.
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + kServiceProgramLimit;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = child.WaitForEndOrOutput(std::chrono::milliseconds(100));
        ReadAll(child, output);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ReadAll(child, output);
    child.Close();
    t1Timer();

    QString text = QString::fromStdString(DecodeUtf8Or1251(output)).trimmed();
    if (!ended) {
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) +
                QStringLiteral("\"%1 %2\" did not finish within %3 seconds and was stopped.")
                    .arg(QString::fromStdString(program), option)
                    .arg(std::chrono::seconds(kServiceProgramLimit).count());
    }
    if (ended && child.ExitCode() == 0) {
        m_dialogs->ShowMessage(this, text);
    } else {
        m_dialogs->ShowError(
            this,
            text.isEmpty()
                ? QStringLiteral("\"%1 %2\" failed.").arg(QString::fromStdString(program), option)
                : text);
    }
}

void Tarchiv::nt1Click() {
    const QString name = QString::fromLatin1(kSchedulerServiceName);
    if (nt1->text().contains(QStringLiteral("Start"), Qt::CaseSensitive)) {
        StartServiceByName(name);
    }
    if (nt1->text().contains(QStringLiteral("Stop"), Qt::CaseSensitive)) {
        StopServiceByName(name);
    }
}

void Tarchiv::StartServiceByName(const QString& name) {
    const auto service = OpenNamedService(m_options.hivePath, name);
    if (!service) {
        return;
    }
    const platform::WinError error = service->Start();
    if (error == platform::ERROR_SUCCESS) {
        return;
    }
    const std::string_view text = StartServiceErrorText(error);
    if (!text.empty()) {
        m_dialogs->ShowMessage(this, QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
}

void Tarchiv::StopServiceByName(const QString& name) {
    const auto service = OpenNamedService(m_options.hivePath, name);
    if (!service) {
        return;
    }
    const auto status = service->Control(platform::ServiceControl::Stop);
    if (status) {
        return;
    }
    const std::string_view text = StopServiceErrorText(status.Error());
    if (!text.empty()) {
        m_dialogs->ShowMessage(this, QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
}

}  // namespace kelvane::console
