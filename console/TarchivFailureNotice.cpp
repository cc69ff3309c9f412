// The notice of a failed or refused run, for a backup nobody watches:
// - an automatic run (the service's, or one the window's schedule started)
//   writes an Error event, which also reaches syslog with error priority,
//   naming the archive and the run's first error line;
// - FAIL_BAT runs through the command runner, never a shell, with the archive
//   and the audit file as two arguments of their own, so a two-line script can
//   mail them;
// - a run the schedule started in the window shows a message of the
//   notification icon.
// A cancelled run is the operator's own doing and gives no notice; nor does an
// incomplete one, which has its own exit code and audit lines.
#include <QLineEdit>
#include <QSystemTrayIcon>

#include "console/Tarchiv.h"
#include "console/TarchivBackupRun.h"
#include "platform/CommandLine.h"
#include "platform/EventLog.h"

namespace kelvane::console {

void Tarchiv::NotifyFailure(const TBackupRun& run) {
    const std::string archive = run.archive.toStdString();
    std::string reason = m_audit.FirstError();
    if (reason.starts_with(kErrorPrefix)) {
        reason.erase(0, kErrorPrefix.size());
    }
    if (reason.empty()) {
        reason = "причина в журнале аудита";
    }
    const std::string text =
        "Архивация не выполнена: " + (archive.empty() ? std::string("архив не назван") : archive) +
        ": " + reason;

    if (!Interactive) {
        try {
            platform::EventLog(kEventSource, m_options.hivePath.parent_path())
                .Report(platform::EventType::Error, 0, 0, text);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "kelvane: %s (%s)\n", text.c_str(), failure.what());
        }
    }

    const QString command = FailCommandEdit->text().trimmed();
    if (!command.isEmpty()) {
        std::vector<std::string> arguments = platform::SplitCommandLine(command.toStdString());
        arguments.push_back(archive);
        arguments.push_back(m_audit.AuditFileName);
        const QString shown = command + QStringLiteral(" \"") + run.archive +
                              QStringLiteral("\" \"") +
                              QString::fromStdString(m_audit.AuditFileName) + u'"';
        AddMemoLine(shown);
        RunArguments(arguments, shown);
    }

    if (m_scheduledRunActive && ScheduledFailureMessage) {
        ScheduledFailureMessage(QStringLiteral("Архивация по расписанию не выполнена"),
                                QString::fromStdString(text));
    }
}

}  // namespace kelvane::console
