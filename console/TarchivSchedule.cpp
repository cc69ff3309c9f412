// The in-program schedule and its controls. The check asks the same rule as
// the scheduler service's worker (service/core/ScheduleRule.h), with what the
// controls show at that moment rather than the stored values; every load sets
// the controls from the store, so the two agree.
#include "console/Tarchiv.h"

#include <QFrame>
#include <QPushButton>

#include "console/widgets/CheckListBox.h"
#include "console/widgets/DateTimePicker.h"
#include "console/widgets/RadioGroup.h"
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

}  // namespace

void Tarchiv::dtpChange() {
    SaveSettings();
}

void Tarchiv::rg3Click() {
    const int index = rg3->ItemIndex();
    p->setEnabled(index == service::kStartByWeekday || index == service::kStartByDayOfMonth);
    cb1->setEnabled(index == service::kStartByWeekday);
    cb2->setEnabled(index == service::kStartByDayOfMonth);
}

void Tarchiv::bnoClick(QObject* sender) {
    const bool checked = sender != nullptr && sender->objectName() == QStringLiteral("ball");
    TCheckListBox* target = EnabledFlag(cb1) ? cb1 : cb2;
    for (int i = 0; i < target->Count(); ++i) {
        target->SetChecked(i, checked);
    }
}

void Tarchiv::Timer1Timer() {
    // The service carries out the schedule while the panel shows it running.
    if (nt1->text().contains(QStringLiteral("Stop"), Qt::CaseSensitive) && EnabledFlag(nt1)) {
        return;
    }
    if (CommandRunning) {
        return;
    }
    service::ScheduleSettings schedule;
    schedule.typeStart = rg3->ItemIndex();
    schedule.timeStart = dtp->DateTime();
    for (int i = 0; i < int(schedule.weekFlags.size()) && i < cb1->Count(); ++i) {
        schedule.weekFlags[std::size_t(i)] = cb1->Checked(i);
    }
    for (int i = 0; i < int(schedule.dayFlags.size()) && i < cb2->Count(); ++i) {
        schedule.dayFlags[std::size_t(i)] = cb2->Checked(i);
    }
    if (!service::IsScheduledRunDue(schedule, m_options.clock->Now())) {
        return;
    }
    // A scheduled run asks nothing: it behaves as an automatic start.
    const RestoreOnExit restore(Interactive, Interactive);
    Interactive = false;
    if (ScheduledRun) {
        ScheduledRun();
    } else {
        ToolButton3Click();
    }
}

}  // namespace kelvane::console
