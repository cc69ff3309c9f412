// Where things stand: each run's outcome goes into the settings store
// (service/core/RunStatus.h), where kelvane-sc reads it too, and the band's
// page "Состояние" shows it with the next scheduled time.
#include <QLabel>

#include <filesystem>
#include <system_error>

#include "console/Tarchiv.h"
#include "console/TarchivBackupRun.h"
#include "console/core/RunStatusText.h"
#include "service/core/RunStatus.h"

namespace kelvane::console {

void Tarchiv::WithSettingsRoot(const std::function<void(platform::TRegistry&)>& fn) {
    platform::TRegistry& reg = *m_settingsRegistry;
    reg.CloseKey();
    reg.SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
    reg.OpenKey(kRootKey, true);
    struct Closer {
        platform::TRegistry& reg;
        ~Closer() { reg.CloseKey(); }
    } closer{reg};
    fn(reg);
}

void Tarchiv::RecordLastBackup(const TBackupRun& run) {
    service::LastBackup backup;
    backup.started = run.started;
    backup.result = ResultOf(m_lastRunOutcome);
    backup.archive = run.archive.toStdString();
    backup.filesAdded = run.filesAdded;
    std::error_code error;
    if (!backup.archive.empty() && std::filesystem::is_regular_file(backup.archive, error)) {
        const std::uintmax_t size = std::filesystem::file_size(backup.archive, error);
        backup.archiveBytes = error ? 0 : static_cast<std::int64_t>(size);
    }
    // The backup is over whatever the store says; a store that cannot take
    // the record is told in the audit log only.
    try {
        WithSettingsRoot(
            [&backup](platform::TRegistry& reg) { service::WriteLastBackup(reg, backup); });
    } catch (const std::exception& failure) {
        m_audit.WriteAudit(std::string("ERROR:Создание Архива:Запись состояния ") + failure.what());
    }
    Guarded([this] { ReadRunStatus(); });
}

void Tarchiv::ReadRunStatus() {
    WithSettingsRoot(
        [this](platform::TRegistry& reg) { m_lastBackup = service::ReadLastBackup(reg); });
    ShowRunStatus();
}

void Tarchiv::ShowRunStatus() {
    if (!LastRunLabel) {
        return;
    }
    const std::optional<service::LastBackup>& backup = m_lastBackup;
    LastRunLabel->setText(QString::fromStdString(LastBackupText(backup)));
    LastArchiveLabel->setText(QString::fromStdString(LastArchiveText(backup)));
    LastArchiveLabel->setToolTip(backup ? QString::fromStdString(backup->archive) : QString());
    NextRunLabel->setText(QString::fromStdString(
        NextRunText(service::NextScheduledTime(ScheduleFromControls(), Clock().Now()))));
}

}  // namespace kelvane::console
