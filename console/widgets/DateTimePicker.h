// A time picker that holds a whole date-time value (days since 30 December
// 1899 with the time of day as the fraction) and shows only "HH:mm". An edit
// by the operator replaces the hour and minute and keeps everything else.
#pragma once

#include <QTimeEdit>

#include "platform/OleDateTime.h"

namespace kelvane::console {

class TDateTimePicker : public QTimeEdit {
    Q_OBJECT
  public:
    explicit TDateTimePicker(QWidget* parent = nullptr);

    platform::TDateTime DateTime() const { return m_value; }
    // Setting the value from code emits no Change.
    void SetDateTime(platform::TDateTime value);

  signals:
    void Change();

  private:
    void Edited(QTime time);

    platform::TDateTime m_value = 0.0;
    bool m_settingFromCode = false;
};

}  // namespace kelvane::console
