// LoadSettings and SaveSettings: the settings store and the controls that show
// it. The general values are walked in the tables of console/core/SettingsKeys
// and the shown group's lists are read and written by console/core/GroupStore;
// here each value is bound to the control that shows it. Also the preview of
// the archive name the stored pattern gives.
//
// A load and a save walk many keys (every group's lists when a run loads
// each group in turn), so each is one batch of the registry: the hive is read
// once and committed once, however many keys it walks.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>

#include <string>
#include <string_view>

#include "console/Tarchiv.h"
#include "console/core/ArchiveName.h"
#include "console/core/GroupStore.h"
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

// A stored value outside the box's range shows clamped, and is saved so.
Binding Spin(QSpinBox* box) {
    return {[box](const SettingValue& v) { box->setValue(AsInt(v)); },
            [box] { return SettingValue(std::int32_t{box->value()}); }};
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
        // Any value but 1 shows the traditional cipher, and is saved so.
        {"CRYPTMODE",
         {[this](const SettingValue& v) { cbe->setCurrentIndex(AsInt(v) == 1 ? 1 : 0); },
          [this] { return SettingValue(std::int32_t{cbe->currentIndex() == 1 ? 1 : 0}); }}},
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
        {"VERIFY", TickedByOne(cbv)},
        {"KEEPCOUNT", Spin(KeepCountEdit)},
        {"KEEPDAYS", Spin(KeepDaysEdit)},
        {"CATCHUP", TickedByOne(cbc)},
        {"PRE_BAT", Text(PreCommandEdit)},
        {"FAIL_BAT", Text(FailCommandEdit)},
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
    m_settingsRegistry->Batch([this] {
        const auto bindings = SettingBindings();
        WithSettingsRoot([this, &bindings](platform::TRegistry& reg) {
            for (const GeneralValue& value : kGeneralValues) {
                if (value.load == LoadRule::NotLoaded) {
                    continue;
                }
                const SettingValue loaded =
                    LoadGeneralValue(reg, value, *m_options.clock, m_homeFolder);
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
        });
        // The start option's controls follow the loaded option by the click's
        // own rule: setting the option emits no click when it does not change,
        // as with a stored option below 0 on a group that selects none yet.
        rg3Click();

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
        ReadRunStatus();
    });
}

void Tarchiv::LoadGroupLists(int group) {
    platform::TRegistry& reg = *m_settingsRegistry;
    const GroupCounts counts = ReadGroupCounts(reg, group);
    FolderCount = counts.folders;
    MaskCount = counts.masks;
    for (const std::string& mask : ReadGroupMasks(reg, group, MaskCount)) {
        lb->addItem(QString::fromStdString(mask));
    }
    MaskCount = lb->count();
    List->clear();
    for (const std::string& folder : ReadGroupFolders(reg, group, FolderCount)) {
        List->Add(QString::fromStdString(folder));
    }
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
    m_settingsRegistry->Batch([this] {
        const auto bindings = SettingBindings();
        WithSettingsRoot([&bindings](platform::TRegistry& reg) {
            for (const std::string_view name : kSaveOrder) {
                for (const auto& [boundName, binding] : bindings) {
                    if (boundName == name) {
                        SaveGeneralValue(reg, FindGeneralValue(name), binding.get());
                    }
                }
            }
        });

        const int group = cbg->currentIndex();
        // No group is selected only when the list of groups is empty; there is
        // then no group key to write (the system would have written a key
        // "GRP\-1").
        if (group >= 0) {
            SaveGroupLists(group);
        }
        SaveFlags();
    });
}

void Tarchiv::SaveGroupLists(int group) {
    GroupRecord record;
    record.name = cbg->itemText(group).toStdString();
    record.folderCount = FolderCount;
    record.maskCount = MaskCount;
    for (int k = 0; k < lb->count(); ++k) {
        record.masks.push_back(lb->item(k)->text().toStdString());
    }
    for (const QString& folder : List->Items()) {
        record.folders.push_back(folder.toStdString());
    }
    WriteGroup(*m_settingsRegistry, group, record);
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

// The archive-name preview beside the pattern: the bare name the next run
// would get, refreshed when the pattern changes, after every load and when an
// external command ends. No timer refreshes it.
void Tarchiv::rgClick() {
    lfname->setText(QString::fromStdString(
        ArchiveNamePreview(e_pfx->text().toStdString(), Clock(), Regional())));
}

void Tarchiv::e_pfxChange() {
    rgClick();
}

}  // namespace kelvane::console
