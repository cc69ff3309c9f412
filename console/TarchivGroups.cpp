// File groups, their folders and masks, and the target folder.
#include <QComboBox>
#include <QToolButton>

#include "console/Tarchiv.h"
#include "console/core/RegistryDefaults.h"
#include "console/core/SettingsKeys.h"
#include "console/widgets/FolderEdit.h"

namespace kelvane::console {

void Tarchiv::ToolButton5Click() {
    platform::TRegistry& reg = SettingsRegistry();
    reg.CloseKey();
    reg.SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
    reg.OpenKey(kRootKey, true);
    // At least one group is always listed. A negative count, which no command
    // writes, is taken as 0 is: otherwise the window would show no group.
    const std::int32_t count = std::max(ReadIntegerDef(reg, kGroupCount, 1), 1);
    reg.CloseKey();

    cbg->clear();
    for (std::int32_t n = 0; n < count; ++n) {
        reg.OpenKey(GroupKey(n), true);
        std::string name = reg.ReadString(kGroupName).value_or(std::string());
        reg.CloseKey();
        if (name.empty()) {
            name = DefaultGroupName(n + 1);
        }
        cbg->addItem(QString::fromStdString(name));
    }
    cbg->setCurrentIndex(0);
    LoadSettings();
    SaveSettings();
    const bool selected = cbg->currentIndex() >= 0;
    tba->setEnabled(selected);
    tbd->setEnabled(selected);
}

void Tarchiv::cbgChange() {
    LoadSettings();
}

void Tarchiv::DEChange() {
    TargetFolder = QString::fromStdString(TrimBlanks(DE->Text().toStdString()));
    SaveSettings();
}

// The group commands, the folder and mask lists and the file pickers: the
// group editing fills these.
void Tarchiv::ToolButton4Click() {}
void Tarchiv::ToolButton11Click() {}
void Tarchiv::ToolButton13Click() {}
void Tarchiv::tbaClick() {}
void Tarchiv::tbdClick() {}
void Tarchiv::Button1Click() {}
void Tarchiv::Button2Click() {}
void Tarchiv::Button3Click() {}
void Tarchiv::e_runDblClick() {}
void Tarchiv::lepDblClick() {}
void Tarchiv::e_logDblClick() {}

}  // namespace kelvane::console
