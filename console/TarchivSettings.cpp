// LoadSettings and SaveSettings: the settings store and the controls that show
// it. The general values are walked in the tables of console/core/SettingsKeys;
// here each value is bound to the control that shows it.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTabWidget>

#include <functional>
#include <string_view>

#include "console/Tarchiv.h"
#include "console/core/RegistryDefaults.h"
#include "console/core/SettingsKeys.h"
#include "console/widgets/CheckListBox.h"
#include "console/widgets/DateTimePicker.h"
#include "console/widgets/FolderEdit.h"
#include "console/widgets/RadioGroup.h"
#include "console/widgets/SortedListBox.h"

namespace kelvane::console {
namespace {

using Binding = Tarchiv::Binding;

std::int32_t AsInt(const SettingValue& v) {
    return std::get<std::int32_t>(v);
}
QString AsText(const SettingValue& v) {
    return QString::fromStdString(std::get<std::string>(v));
}
SettingValue FromText(const QString& text) {
    return text.toStdString();
}

Binding Text(QLineEdit* edit) {
    return {[edit](const SettingValue& v) { edit->setText(AsText(v)); },
            [edit] { return FromText(edit->text()); }};
}

Binding Radio(TRadioGroup* group) {
    return {[group](const SettingValue& v) { group->SetItemIndex(AsInt(v)); },
            [group] { return SettingValue(std::int32_t{group->ItemIndex()}); }};
}

// Ticked only by the stored 1; saved as 1 or 0.
Binding TickedByOne(QCheckBox* box) {
    return {[box](const SettingValue& v) { box->setChecked(AsInt(v) == 1); },
            [box] { return SettingValue(std::int32_t{box->isChecked() ? 1 : 0}); }};
}

}  // namespace

// Each general value and the control (or field) that shows it.
std::vector<std::pair<std::string_view, Binding>> Tarchiv::SettingBindings() {
    return {
        // The password box stores only its state; a stored value ticks it
        // when its low byte is not 0, as a boolean cast of the number does.
        {"PWD",
         {[this](const SettingValue& v) { cb->setChecked((AsInt(v) & 0xFF) != 0); },
          [this] { return SettingValue(std::int32_t{cb->isChecked() ? 1 : 0}); }}},
        {"ZIPLEVEL", Radio(rg1)},
        {"ARCMODE", Radio(rg2)},
        {"AUDIT", TickedByOne(cba)},
        {"EXE_NAME", Text(e_run)},
        {"FILEPFX", Text(e_pfx)},
        {"APPEND_NAME", Text(e_arch)},
        {"ADD_OPTION", Text(e_opt)},
        {"ADD_BAT", Text(lep)},
        {"ADD_EXT", Text(lex)},
        {"LOG_PATTH", Text(e_log)},
        {"RUNONSTART", TickedByOne(cb3)},
        {"TIMESTART",
         {[this](const SettingValue& v) { dtp->SetDateTime(std::get<platform::TDateTime>(v)); },
          [this] { return SettingValue(dtp->DateTime()); }}},
        {"TYPE_START", Radio(rg3)},
        {"NumPath",
         {[this](const SettingValue& v) { TargetFolder = AsText(v); },
          [this] { return FromText(TargetFolder); }}},
        {"PROGRAMMPATH",
         {nullptr, [this] { return SettingValue(m_options.programPath.string()); }}},
    };
}

void Tarchiv::LoadSettings() {
    platform::TRegistry& reg = *m_settingsRegistry;
    const auto bindings = SettingBindings();

    reg.CloseKey();
    reg.SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
    reg.OpenKey(kRootKey, true);
    for (const GeneralValue& value : kGeneralValues) {
        if (value.load == LoadRule::NotLoaded) {
            continue;
        }
        const SettingValue loaded = LoadGeneralValue(reg, value, *m_options.clock, m_homeFolder);
        for (const auto& [name, binding] : bindings) {
            if (name == value.name) {
                binding.set(loaded);
            }
        }
        if (value.name == "AUDIT") {
            m_audit.AuditEnabled = cba->isChecked();
        } else if (value.name == "LOG_PATTH") {
            m_audit.AuditFileName = e_log->text().toStdString();
        }
    }
    reg.CloseKey();

    lb->clear();
    // The selected entry of the group box is the group number in the key path.
    const int group = cbg->currentIndex();
    if (group >= 0) {
        LoadGroupLists(group);
    }
    LoadFlags();

    FolderCount = List->Count();
    DE->SetText(TargetFolder);
    DE->SetInitialDir(TargetFolder);

    SaveSettings();
    rgClick();
}

void Tarchiv::LoadGroupLists(int group) {
    platform::TRegistry& reg = *m_settingsRegistry;
    const std::string key = GroupKey(group);
    reg.CloseKey();
    reg.OpenKey(key, true);
    FolderCount = ReadIntegerDef(reg, kFolderCount, 0);
    MaskCount = ReadIntegerDef(reg, kMaskCount, 0);
    reg.CloseKey();

    // Reads the list values 0..last; a read whose write-back fails ends the
    // loop and keeps what was read.
    auto readItems = [&reg](std::int32_t last, const std::function<void(const QString&)>& add) {
        try {
            const std::int32_t present = LastItemIndex(reg.GetValueNames());
            for (std::int32_t k = 0; k <= last && k <= present; ++k) {
                const std::string text = ReadStringDef(reg, ItemValueName(k), "");
                if (!TrimBlanks(text).empty()) {
                    add(QString::fromStdString(text));
                }
            }
        } catch (const platform::RegistryError&) {
        }
    };

    // The mask loop reads one value past the count.
    reg.OpenKey(key + std::string(kMaskSubkey), true);
    readItems(MaskCount, [this](const QString& text) { lb->addItem(text); });
    if (lb->count() == 0) {
        lb->addItem(QString::fromLatin1(kAllFilesMask.data(), kAllFilesMask.size()));
    }
    MaskCount = lb->count();
    reg.CloseKey();

    reg.OpenKey(key + std::string(kFolderSubkey), true);
    List->clear();
    readItems(FolderCount - 1, [this](const QString& text) { List->Add(text); });
    reg.CloseKey();
}

void Tarchiv::LoadFlags() {
    platform::TRegistry& reg = *m_settingsRegistry;
    const std::pair<std::string_view, TCheckListBox*> lists[] = {{kWeekKey, cb1}, {kDaysKey, cb2}};
    for (const auto& [key, list] : lists) {
        reg.CloseKey();
        reg.OpenKey(key, true);
        for (int i = 0; i < list->Count(); ++i) {
            const std::string name = FlagValueName(i);
            if (const auto flag = reg.ReadInteger(name)) {
                list->SetChecked(i, *flag == 1);
            } else {
                reg.WriteInteger(name, 0);
            }
        }
        reg.CloseKey();
    }
}

void Tarchiv::SaveSettings() {
    platform::TRegistry& reg = *m_settingsRegistry;
    const auto bindings = SettingBindings();

    reg.CloseKey();
    reg.SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
    reg.OpenKey(kRootKey, true);
    for (const std::string_view name : kSaveOrder) {
        for (const auto& [boundName, binding] : bindings) {
            if (boundName == name) {
                SaveGeneralValue(reg, FindGeneralValue(name), binding.get());
            }
        }
    }
    reg.CloseKey();

    const int group = cbg->currentIndex();
    // No group is selected only when the list of groups is empty; there is then
    // no group key to write (the system would have written a key "GRP\-1").
    if (group >= 0) {
        SaveGroupLists(group);
    }
    SaveFlags();
}

void Tarchiv::SaveGroupLists(int group) {
    platform::TRegistry& reg = *m_settingsRegistry;
    const std::string key = GroupKey(group);
    reg.CloseKey();
    reg.OpenKey(key, true);
    reg.WriteInteger(kFolderCount, FolderCount);
    reg.WriteInteger(kMaskCount, MaskCount);
    reg.WriteString(kGroupName, cbg->itemText(group).toStdString());
    reg.CloseKey();

    // A write that fails ends its loop.
    auto writeItems = [&reg](const QStringList& items) {
        try {
            for (int k = 0; k < items.size(); ++k) {
                const std::string text = TrimBlanks(items[k].toStdString());
                if (!text.empty()) {
                    reg.WriteString(ItemValueName(k), text);
                }
            }
        } catch (const platform::RegistryError&) {
        }
    };

    // Masks are stored anew; folders are written over the old values, and the
    // ones left from a longer list stay unread behind FILELISTNUM.
    const std::string masks = key + std::string(kMaskSubkey);
    reg.DeleteKey(masks);
    reg.OpenKey(masks, true);
    QStringList maskItems;
    for (int k = 0; k < lb->count(); ++k) {
        maskItems << lb->item(k)->text();
    }
    writeItems(maskItems);
    reg.CloseKey();

    reg.OpenKey(key + std::string(kFolderSubkey), true);
    writeItems(List->Items());
    reg.CloseKey();
}

void Tarchiv::SaveFlags() {
    platform::TRegistry& reg = *m_settingsRegistry;
    const std::pair<std::string_view, TCheckListBox*> lists[] = {{kWeekKey, cb1}, {kDaysKey, cb2}};
    for (const auto& [key, list] : lists) {
        reg.CloseKey();
        reg.OpenKey(key, true);
        for (int i = 0; i < list->Count(); ++i) {
            reg.WriteInteger(FlagValueName(i), list->Checked(i) ? 1 : 0);
        }
        reg.CloseKey();
    }
}

void Tarchiv::ShowPage(int index) {
    const QSignalBlocker quiet(pc);
    pc->setCurrentIndex(index);
}

void Tarchiv::pcChange() {
    SaveSettings();
}

void Tarchiv::bswClick() {
    SaveSettings();
    LoadSettings();
}

void Tarchiv::cbaClick() {
    m_audit.AuditEnabled = cba->isChecked();
}

}  // namespace kelvane::console
