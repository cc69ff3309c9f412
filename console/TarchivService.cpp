// The control panel of the scheduler service: install and remove it by
// running the service program from the console's own folder (in the build
// tree, the service's build folder), start and stop it
// through the service manager, and show its state every second.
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

#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>

#include <string_view>

#include "console/core/ProgramFiles.h"
#include "console/core/ServicePanelMessages.h"
#include "console/widgets/Dialogs.h"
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
    const QString program =
        QString::fromStdString(ServiceProgramPath(m_options.programPath).string());
    // The program gets its path and switch as separate arguments: no shell
    // reads the folder's name. It runs on the console's state folder, and the
    // console does not wait: the program reports in its own message box and
    // the next poll shows the new state.
    QProcess process;
    process.setProgram(program);
    process.setArguments({option});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KELVANE_HOME"),
                       QString::fromStdString(m_options.hivePath.parent_path().string()));
    process.setProcessEnvironment(environment);
    if (!process.startDetached()) {
        // Nobody else would tell the operator that nothing happened.
        m_dialogs->ShowError(
            this, QStringLiteral("Cannot start \"%1\": %2").arg(program, process.errorString()));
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
