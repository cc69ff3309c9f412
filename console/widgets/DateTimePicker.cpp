/*
 * Keeps the full date-time in m_value and feeds only its time of day to the QTimeEdit; edits by
 * the operator are merged back into m_value before Change is emitted.
 */
#include "console/widgets/DateTimePicker.h"

namespace kelvane::console {

TDateTimePicker::TDateTimePicker(QWidget* parent) : QTimeEdit(parent) {
    setDisplayFormat(QStringLiteral("HH:mm"));
    connect(this, &QTimeEdit::timeChanged, this, &TDateTimePicker::Edited);
}

void TDateTimePicker::SetDateTime(platform::TDateTime value) {
    m_value = value;
    const platform::DateTimeParts p = platform::DecodeDateTime(value);
    // setTime emits timeChanged synchronously; the flag makes Edited ignore that echo.
    m_settingFromCode = true;
    setTime(QTime(p.hour, p.minute, p.second, p.millisecond));
    m_settingFromCode = false;
}

void TDateTimePicker::Edited(QTime time) {
    if (m_settingFromCode) {
        return;
    }
    platform::DateTimeParts p = platform::DecodeDateTime(m_value);
    // If the shown hour and minute already match m_value, nothing changes and no Change is
    // emitted.
    if (p.hour == time.hour() && p.minute == time.minute()) {
        return;
    }
    p.hour = time.hour();
    p.minute = time.minute();
    m_value = platform::EncodeDateTime(p);
    emit Change();
}

}  // namespace kelvane::console
