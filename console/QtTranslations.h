// The window library's own texts in Russian: the buttons of message boxes
// ("Да", "Нет", "Отмена"), the file and folder dialogs, the context menus of
// edit boxes. The window speaks Russian whatever the desktop's language, so
// the Russian catalogue is loaded always, not the locale's.
#pragma once

class QCoreApplication;
class QString;

namespace kelvane::console {

// Loads the catalogue `qtbase_ru` from the window library's translations
// folder into the application. False when it is missing or unreadable (Debian
// ships it in qt6-translations-l10n); `where` then names the file looked for.
bool LoadQtTranslations(QCoreApplication& app, QString& where);

}  // namespace kelvane::console
