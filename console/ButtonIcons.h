// The icons of the window's buttons, in one table: each button's object name
// and the standard freedesktop name of its icon. The desktop's icon theme
// gives the icon by that name; where the theme lacks it (or there is no
// theme, as without a desktop) the bundled drawing of the same name stands in
// (console/icons/, compiled into the program). The bundled set is drawn in
// one style with coloured shapes, so every button is told apart at a glance
// and its disabled form, which the window library greys out, plainly differs.
#pragma once

#include <QIcon>
#include <QString>

#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::console {

// Button object name and icon name, for every button that shows an icon.
const std::vector<std::pair<std::string_view, std::string_view>>& ButtonIconNames();

// The icon of the button with that object name; a null icon for a name not
// in the table.
QIcon ButtonIcon(std::string_view buttonName);

// The bundled drawing of an icon name alone, without the theme.
QIcon BundledIcon(std::string_view iconName);

// The program's own icon ("kelvane" in the theme, else the bundled one): the
// window's icon and the notification-area icon.
QIcon ProgramIcon();

}  // namespace kelvane::console
