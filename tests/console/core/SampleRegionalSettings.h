// Regional settings filled by hand, so tests of names and dates do not depend
// on the locales a machine has installed.
#pragma once

#include "console/core/RegionalSettings.h"

namespace kelvane::test {

// A Russian system: full stop and colon.
inline console::RegionalSettings Russian() {
    console::RegionalSettings r;
    r.dateSeparator = ".";
    r.timeSeparator = ":";
    r.shortDateFormat = "dd.mm.yyyy";
    r.longDateFormat = "d mmmm yyyy 'г.'";
    r.shortTimeFormat = "h:nn";
    r.longTimeFormat = "h:nn:ss";
    r.shortDayNames = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};
    r.longDayNames = {"воскресенье", "понедельник", "вторник", "среда",
                      "четверг",     "пятница",     "суббота"};
    r.shortMonthNames = {"янв", "фев", "мар", "апр", "май", "июн",
                         "июл", "авг", "сен", "окт", "ноя", "дек"};
    r.longMonthNames = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                        "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
    r.timeAmString = "";
    r.timePmString = "";
    r.eras = {console::Era{{1, 1, 1}, {9999, 12, 31}, 1, true, "н. э."}};
    return r;
}

// An English-like system: slash and colon, a 12-hour clock.
inline console::RegionalSettings English() {
    console::RegionalSettings r;
    r.dateSeparator = "/";
    r.timeSeparator = ":";
    r.shortDateFormat = "m/d/yyyy";
    r.longDateFormat = "dddd, mmmm d, yyyy";
    r.shortTimeFormat = "h:nn AMPM";
    r.longTimeFormat = "h:nn:ss AMPM";
    r.timeAmString = "AM";
    r.timePmString = "PM";
    r.eras = {console::Era{{1, 1, 1}, {9999, 12, 31}, 1, true, "A.D."}};
    return r;
}

}  // namespace kelvane::test
