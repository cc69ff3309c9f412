// The group commands, the folder and mask lists, the target folder and the
// file pickers of the edit boxes. The group commands write their own values
// and then load, which saves; the list commands set their count and save.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>

#include <string>
#include <vector>

#include "console/Tarchiv.h"
#include "console/core/GroupStore.h"
#include "console/core/SettingsKeys.h"
#include "console/widgets/Dialogs.h"
#include "console/widgets/FolderEdit.h"
#include "console/widgets/SortedListBox.h"

namespace kelvane::console {
namespace {

const QString kGroupPrompt = QStringLiteral("Название группы");

QString AllFilesMask() {
    return QString::fromLatin1(kAllFilesMask.data(), static_cast<qsizetype>(kAllFilesMask.size()));
}

// The selected entry of a single-choice list: the current entry only when it
// is also selected, since focus alone makes an entry current and the remove
// buttons must not remove an entry the operator never chose.
int SelectedRow(const QListWidget* list) {
    const QListWidgetItem* item = list->currentItem();
    return item != nullptr && item->isSelected() ? list->row(item) : -1;
}

}  // namespace

void Tarchiv::ToolButton5Click() {
    SettingsRegistry().Batch([this] {
        const std::vector<std::string> names = ReadGroupNames(SettingsRegistry());
        cbg->clear();
        for (const std::string& name : names) {
            cbg->addItem(QString::fromStdString(name));
        }
        cbg->setCurrentIndex(0);
        LoadSettings();
        SaveSettings();
    });
    const bool selected = cbg->currentIndex() >= 0;
    tba->setEnabled(selected);
    tbd->setEnabled(selected);
}

void Tarchiv::ToolButton4Click() {
    const QString name = Dialogs().InputBox(this, QStringLiteral("Новая группа файлов"),
                                            kGroupPrompt, QStringLiteral("Новая группа"));
    // Stored as entered, an empty name too: the next refresh shows that one
    // under its default name.
    AddGroup(SettingsRegistry(), cbg->count(), name.toStdString());
    cbg->addItem(name);
    cbg->setCurrentIndex(cbg->count() - 1);
    LoadSettings();
}

void Tarchiv::ToolButton11Click() {
    const int count = cbg->count();
    if (count == 0) {
        return;
    }
    if (!Dialogs().AskYesNo(this, QStringLiteral("Удаление"),
                            QStringLiteral("Удаление группы архивации "))) {
        return;
    }
    const int selected = cbg->currentIndex();
    DeleteGroup(SettingsRegistry(), count, selected);
    if (selected >= 0) {
        cbg->removeItem(selected);
    }
    ToolButton5Click();
}

void Tarchiv::ToolButton13Click() {
    const int group = cbg->currentIndex();
    if (group < 0) {
        return;
    }
    const QString stored = QString::fromStdString(ReadGroupName(SettingsRegistry(), group));
    QString name = Dialogs().InputBox(this, QStringLiteral("Переименование группы файлов"),
                                      kGroupPrompt, stored);
    if (name.isEmpty()) {
        name = QString::fromStdString(DefaultGroupName(group + 1));
    }
    WriteGroupName(SettingsRegistry(), group, name.toStdString());
    cbg->setItemText(group, name);
    cbg->setCurrentIndex(group);
}

void Tarchiv::cbgChange() {
    LoadSettings();
}

void Tarchiv::tbaClick() {
    deh->SetText(QString());
    deh->Browse();
    const QString folder = deh->Text();
    if (!folder.isEmpty()) {
        List->Add(folder);
    }
    // Stored again also when the browser was cancelled.
    FolderCount = List->Count();
    SaveSettings();
}

void Tarchiv::tbdClick() {
    if (const int selected = SelectedRow(List); selected >= 0) {
        List->Delete(selected);
    }
    FolderCount = List->Count();
    SaveSettings();
}

void Tarchiv::Button1Click() {
    lb->clear();
    lb->addItem(AllFilesMask());
    MaskCount = 1;
    SaveSettings();
}

void Tarchiv::Button2Click() {
    const QString mask = Dialogs().InputBox(this, QStringLiteral("Маска файла"),
                                            QStringLiteral("Добавить"), AllFilesMask());
    // Listed with its blanks; the save stores it trimmed.
    if (!TrimBlanks(mask.toStdString()).empty()) {
        lb->addItem(mask);
    }
    MaskCount = lb->count();
    SaveSettings();
}

void Tarchiv::Button3Click() {
    if (const int selected = SelectedRow(lb); selected >= 0) {
        delete lb->takeItem(selected);
    }
    // May reach 0; the next load puts "*.*" back.
    MaskCount = lb->count();
    SaveSettings();
}

void Tarchiv::DEChange() {
    TargetFolder = QString::fromStdString(TrimBlanks(DE->Text().toStdString()));
    SaveSettings();
}

void Tarchiv::ChooseFileFor(QLineEdit* edit, const QString& filter) {
    odFilter = filter;
    odInitialDir.clear();
    odFileName = edit->text();
    const QString chosen = Dialogs().ChooseFile(this, odFilter, odFileName);
    if (!chosen.isEmpty()) {
        odFileName = chosen;
        edit->setText(chosen);
    }
}

// Programs here carry no extension, and scripts are shell scripts.
void Tarchiv::e_runDblClick() {
    ChooseFileFor(e_run, QStringLiteral("Программы|*"));
}

void Tarchiv::lepDblClick() {
    ChooseFileFor(lep, QStringLiteral("Скрипты|*.sh"));
}

void Tarchiv::e_logDblClick() {
    ChooseFileFor(e_log, QStringLiteral("лог_файл|*.log"));
}

}  // namespace kelvane::console
