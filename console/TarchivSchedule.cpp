// The in-program schedule and its controls. The check asks the same rule as
// the scheduler service's worker (service/core/ScheduleRule.h), with what the
// controls show at that moment rather than the stored values; every load sets
// the controls from the store, so the two agree. Like the worker, the window
// remembers when its last scheduled run started (LASTRUN), and makes up a
// missed time once when its schedule starts.
#include "console/Tarchiv.h"

#include <QCheckBox>
#include <QFrame>
#include <QPushButton>

#include <optional>
#include <string>

#include "console/widgets/CheckListBox.h"
#include "console/widgets/DateTimePicker.h"
#include "console/widgets/RadioGroup.h"
#include "service/core/RunStatus.h"
#include "service/core/ScheduleRule.h"

namespace kelvane::console {

namespace {

// A control's own enabled flag: the window library's Enabled property, which
// a disabled parent does not change.
bool EnabledFlag(const QWidget* widget) {
    return !widget->testAttribute(Qt::WA_ForceDisabled);
}

// Puts a value back when the scope ends, also when an exception leaves it.
class RestoreOnExit {
  public:
    RestoreOnExit(bool& flag, bool value) : m_flag(flag), m_value(value) {}
    ~RestoreOnExit() { m_flag = m_value; }
    RestoreOnExit(const RestoreOnExit&) = delete;
    RestoreOnExit& operator=(const RestoreOnExit&) = delete;

  private:
    bool& m_flag;
    bool m_value;
};

std::string MissedRunAuditLine(platform::TDateTime missed) {
    return "Пропущенный запуск по расписанию " + platform::FormatDateTime(missed) +
           ": выполняется сейчас";
}

}  // namespace

void Tarchiv::dtpChange() {
    SaveSettings();
    ShowRunStatus();
}

void Tarchiv::rg3Click() {
    const int index = rg3->ItemIndex();
    p->setEnabled(index == service::kStartByWeekday || index == service::kStartByDayOfMonth);
    cb1->setEnabled(index == service::kStartByWeekday);
    cb2->setEnabled(index == service::kStartByDayOfMonth);
    ShowRunStatus();
}

void Tarchiv::bnoClick(QObject* sender) {
    const bool checked = sender != nullptr && sender->objectName() == QStringLiteral("ball");
    TCheckListBox* target = EnabledFlag(cb1) ? cb1 : cb2;
    for (int i = 0; i < target->Count(); ++i) {
        target->SetChecked(i, checked);
    }
}

service::ScheduleSettings Tarchiv::ScheduleFromControls() const {
    service::ScheduleSettings schedule;
    schedule.typeStart = rg3->ItemIndex();
    schedule.timeStart = dtp->DateTime();
    for (int i = 0; i < int(schedule.weekFlags.size()) && i < cb1->Count(); ++i) {
        schedule.weekFlags[std::size_t(i)] = cb1->Checked(i);
    }
    for (int i = 0; i < int(schedule.dayFlags.size()) && i < cb2->Count(); ++i) {
        schedule.dayFlags[std::size_t(i)] = cb2->Checked(i);
    }
    return schedule;
}

bool Tarchiv::ServiceCarriesSchedule() const {
    return nt1->text().contains(QStringLiteral("Stop"), Qt::CaseSensitive) && EnabledFlag(nt1);
}

void Tarchiv::Timer1Timer() {
    // The next time moves on as the clock does.
    Guarded([this] { ReadRunStatus(); });
    if (ServiceCarriesSchedule() || CommandRunning) {
        return;
    }
    if (!service::IsScheduledRunDue(ScheduleFromControls(), m_options.clock->Now())) {
        return;
    }
    RunScheduled();
}

void Tarchiv::RunScheduled() {
    const platform::TDateTime now = m_options.clock->Now();
    WithSettingsRoot(
        [now](platform::TRegistry& reg) { reg.WriteDateTime(service::kLastRunValue, now); });
    // A scheduled run asks nothing: it behaves as an automatic start.
    const RestoreOnExit restore(Interactive, Interactive);
    const RestoreOnExit scheduled(m_scheduledRunActive, false);
    Interactive = false;
    m_scheduledRunActive = true;
    if (ScheduledRun) {
        ScheduledRun();
    } else {
        ToolButton3Click();
    }
}

void Tarchiv::CheckMissedRun() {
    if (!cbc->isChecked() || ServiceCarriesSchedule() || CommandRunning || RunActive()) {
        return;
    }
    std::optional<platform::TDateTime> lastRun;
    WithSettingsRoot([&lastRun](platform::TRegistry& reg) { lastRun = service::ReadLastRun(reg); });
    const std::optional<platform::TDateTime> missed =
        service::MissedScheduledTime(ScheduleFromControls(), lastRun, m_options.clock->Now());
    if (!missed) {
        return;
    }
    m_audit.WriteAudit(MissedRunAuditLine(*missed));
    RunScheduled();
}

void Tarchiv::TakeMissedRun() {
    std::optional<double> missed;
    WithSettingsRoot([&missed](platform::TRegistry& reg) {
        missed = reg.ReadDateTime(service::kMissedRunValue);
        reg.DeleteValue(service::kMissedRunValue);
    });
    if (missed && platform::IsValidDateTime(*missed)) {
        m_audit.WriteAudit(MissedRunAuditLine(*missed));
    }
}

}  // namespace kelvane::console
