#include "console/ButtonIcons.h"

// Outside any namespace, as the resource macro requires: the bundled icons
// live in the window library, a static library, whose resources are
// registered only when asked.
static void RegisterBundledIcons() {
    Q_INIT_RESOURCE(icons);
}

namespace kelvane::console {
namespace {

QString ToQString(std::string_view text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QIcon ThemeIconOrBundled(std::string_view iconName) {
    return QIcon::fromTheme(ToQString(iconName), BundledIcon(iconName));
}

}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& ButtonIconNames() {
    static const std::vector<std::pair<std::string_view, std::string_view>> names = {
        // tool bar
        {"ToolButton4", "document-new"},          // Новая группа файлов
        {"ToolButton11", "edit-delete"},          // Удалить группу файлов
        {"ToolButton13", "document-properties"},  // Изменить название группы
        {"ToolButton3", "document-save"},         // Архивировать
        {"abrtb", "process-stop"},                // Отмена
        {"RestoreButton", "document-revert"},     // Восстановить из архива
        {"ToolButton5", "view-refresh"},          // Обновить список групп
        {"ToolButton16", "help-about"},           // О программе
        {"ToolButton18", "application-exit"},     // Выход
        // folders of the group
        {"tba", "folder-new"},   // Добавить директорию в список
        {"tbd", "list-remove"},  // Удалить директорию из списка
        // masks of the group
        {"ToolButton1", "edit-select-all"},  // Все файлы
        {"ToolButton2", "list-add"},         // Добавить маску
        {"ToolButton6", "list-remove"},      // Удалить маску
    };
    return names;
}

QIcon ButtonIcon(std::string_view buttonName) {
    for (const auto& [button, icon] : ButtonIconNames()) {
        if (button == buttonName) {
            return ThemeIconOrBundled(icon);
        }
    }
    return {};
}

QIcon BundledIcon(std::string_view iconName) {
    static const bool registered = (RegisterBundledIcons(), true);
    (void)registered;
    return QIcon(QStringLiteral(":/icons/") + ToQString(iconName) + QStringLiteral(".svg"));
}

QIcon ProgramIcon() {
    return ThemeIconOrBundled("kelvane");
}

}  // namespace kelvane::console
