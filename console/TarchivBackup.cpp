// The backup run: every folder of every group, each with each of the group's
// masks, into one archive named by the pattern.
//
// One run is: the start (audit line, buttons, memo, progress panel, title,
// the target folder's separator, the remembered group, the archive's name),
// the command before the run, the work in the mode of rg2, and the clean-up.
// The built-in mode hands one list of folder-and-mask entries to ZipWriter1
// and makes one Zip call; the external mode builds one command line per folder
// and runs it through RunCommand. Both end with the optional post-archive
// script. The clean-up runs on every path, errors included, and every step of
// it is taken even when one before it failed: buttons, cancel flag, title, run
// log, the group shown before, the closing audit line.
//
// Where this differs from the plain reading of the design, for the operator's
// sake:
// - the separator is added to the target folder while the shown group is
//   still selected, since adding it saves every control, and with the first
//   group already selected that save would write the shown group's folders and
//   masks over the first group's;
// - an empty target folder refuses the run (nothing would name the folder the
//   archive goes to), and so do groups that list no folder at all (a store
//   whose lists cannot be read would otherwise make an empty archive, and
//   every later run another, each reported as made);
// - a run requested while one is running is refused and audited;
// - a cancel left over from before the run (the exit button sets one even when
//   the operator then stays) is cleared when a run starts;
// - closing the password dialog cancels the run;
// - a run log that cannot be written is audited and the clean-up goes on;
// - the run log replaces its file through a temporary file beside it, and a
//   symbolic link under its name is refused, never followed: the folder may
//   be writable by others while the service runs the console as root;
// - a file or folder the zip operation cannot read is left out and named, in
//   the memo and the audit log with the reason, and counted at the end; the
//   archive holds everything else, and the run counts as incomplete, which an
//   automatic start tells by its own exit code;
// - an update that replaces encrypted members while no password is set goes
//   on (refusing would leave the newer files out of the backup), and the
//   number of such members is audited;
// - with the check ticked, the archive in place is tested before the command
//   after the run sees it (that command often copies it away), damaged
//   members are compressed again from their files, and a member still
//   damaged fails the run (TarchivVerify.cpp);
// - after a successful run only, old archives beyond the limits set leave the
//   target folder before the run log is written (TarchivRetention.cpp);
// - the command before the run is judged by its exit code, unlike the script
//   after it: a database dump that failed must not be archived as if it had
//   worked, so its failure ends the run before any archive is touched;
// - the archive's name is taken once, before that command, so a command that
//   lasts past midnight cannot part the run log from its archive;
// - every run leaves its outcome in the settings store for the status band
//   and kelvane-sc, and a failed or refused one gives notice
//   (TarchivFailureNotice.cpp).
// The password lives only in ZipWriter1 for the Zip call and is wiped after
// it; no line of the memo, the run log or the audit log carries it.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QToolButton>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "console/TForm3.h"
#include "console/Tarchiv.h"
#include "console/TarchivBackupRun.h"
#include "console/Wipe.h"
#include "console/core/ArchiveName.h"
#include "console/core/GroupStore.h"
#include "console/core/SettingsKeys.h"
#include "console/widgets/Dialogs.h"
#include "console/widgets/FolderEdit.h"
#include "console/widgets/RadioGroup.h"
#include "console/widgets/SortedListBox.h"
#include "platform/CodePage.h"
#include "platform/CommandLine.h"
#include "zip/ZipErrors.h"
#include "zip/ZipWriter.h"
#include "zip/io/ArchiveOutput.h"

namespace kelvane::console {
namespace {

// Separator of a folder and what follows it in a file-system path.
const QString kSeparator = QStringLiteral("/");
const QString kDone = QStringLiteral(" Выполненно");
const QString kFailed = QStringLiteral(" Аварийное завершение!");

QString Trimmed(const QString& text) {
    return QString::fromStdString(TrimBlanks(text.toStdString()));
}

}  // namespace

// The exit codes of an automatic start are the results the run status keeps
// (2 and 3 are the program start's own: the state folder or the settings
// unusable, no display for an interactive start).
service::RunResult Tarchiv::ResultOf(TRunOutcome outcome) {
    switch (outcome) {
        case TRunOutcome::Succeeded:
            return service::RunResult::Made;
        case TRunOutcome::Failed:
            return service::RunResult::Failed;
        case TRunOutcome::Refused:
            return service::RunResult::Refused;
        case TRunOutcome::Cancelled:
            return service::RunResult::Cancelled;
        case TRunOutcome::Incomplete:
            return service::RunResult::MadeWithUnreadFiles;
    }
    return service::RunResult::Failed;
}

int Tarchiv::ExitCodeOf(TRunOutcome outcome) {
    return static_cast<int>(ResultOf(outcome));
}

void Tarchiv::ConnectZipWriter() {
    ZipWriter1->OnFilePercentDone = [this](zip::TZipReader&, int percent) {
        ZipWriter1FilePercentDone(percent);
    };
    ZipWriter1->OnTotalPercentDone = [this](zip::TZipReader&, int percent) {
        ZipWriter1TotalPercentDone(percent);
    };
    ZipWriter1->DoProcessMessages = true;
    ZipWriter1->ProcessMessages = [] { QCoreApplication::processEvents(); };
}

void Tarchiv::ZipWriter1FilePercentDone(int percent) {
    pbf->setValue(percent);
    if (CancelRequested) {
        ZipWriter1->RequestCancel();
    }
}

void Tarchiv::ZipWriter1TotalPercentDone(int percent) {
    pb->setValue(percent);
    SetApplicationTitle(QStringLiteral("Done ") + QString::number(percent) + u'%');
}

void Tarchiv::abrtbClick() {
    CancelRequested = true;
    if (m_runActive) {
        m_cancelSeen = true;
    }
}

void Tarchiv::ToolButton3Click() {
    // The schedule can call in while a run lets messages through.
    if (m_runActive) {
        m_audit.WriteAudit("ERROR:Создание Архива:Архивация уже выполняется, запуск отклонён");
        return;
    }
    m_runActive = true;
    ShowWindowTitle();
    m_cancelSeen = false;
    CancelRequested = false;
    TBackupRun run;

    run.started = Clock().Now();

    m_audit.ForgetErrors();
    m_audit.WriteAudit("Создание Архива:Старт");
    std::exception_ptr escaped;
    try {
        ToolButton3->setEnabled(false);
        abrtb->setEnabled(true);
        RestoreButton->setEnabled(false);
        RestoreItem->setEnabled(false);
        N1->setEnabled(ToolButton3->isEnabled());
        N2->setEnabled(abrtb->isEnabled());
        Memo1->clear();
        Memo1->setVisible(rg2->ItemIndex() == 1);
        pb->setValue(0);
        pbf->setValue(0);
        ppb->show();
        SetApplicationTitle(QStringLiteral("Работаю."));

        // Refused before anything is touched.
        const auto refuse = [this, &run](const QString& reason) {
            const QString text = reason + QStringLiteral(": архивация не выполнена");
            Memo1->show();
            AddMemoLine(text);
            m_audit.WriteAudit("ERROR:Создание Архива:" + reason.toStdString());
            run.refused = true;
            ReportError(text);
        };
        const auto listsAFolder = [this] {
            bool any = false;
            SettingsRegistry().Batch(
                [this, &any] { any = AnyGroupListsAFolder(SettingsRegistry(), cbg->count()); });
            return any;
        };
        const QString target = DE->Text();
        if (Trimmed(target).isEmpty()) {
            refuse(QStringLiteral("Не задана папка для архивов"));
        } else if (!listsAFolder()) {
            refuse(QStringLiteral("В группах не задано ни одной папки"));
        } else {
            // Saves every control while the shown group is still selected.
            if (!target.endsWith(kSeparator)) {
                DE->SetText(target + kSeparator);
            }
            run.savedGroup = cbg->currentIndex();
            cbg->setCurrentIndex(0);
            run.baseName = ArchiveBaseName();
            run.archive =
                run.baseName + (rg2->ItemIndex() == 1 ? lex->text() : QStringLiteral(".zip"));
            if (!RunPreCommand(run)) {
                // Ended before any archive was touched.
            } else if (rg2->ItemIndex() == 1) {
                RunExternal(run);
            } else {
                RunBuiltIn(run);
            }
            ppb->hide();
        }
    } catch (...) {
        escaped = std::current_exception();
        run.failed = true;
    }
    FinishRun(run);

    m_lastRunOutcome = OutcomeOf(run);
    RecordLastBackup(run);
    if (m_lastRunOutcome == TRunOutcome::Failed || m_lastRunOutcome == TRunOutcome::Refused) {
        NotifyFailure(run);
    }
    m_runActive = false;
    ShowWindowTitle();
    if (escaped) {
        std::rethrow_exception(escaped);
    }
}

Tarchiv::TRunOutcome Tarchiv::OutcomeOf(const TBackupRun& run) const {
    if (run.refused) {
        return TRunOutcome::Refused;
    }
    if (run.cancelled || m_cancelSeen) {
        return TRunOutcome::Cancelled;
    }
    if (run.failed) {
        return TRunOutcome::Failed;
    }
    if (run.unreadable > 0 || run.membersMissing > 0) {
        return TRunOutcome::Incomplete;
    }
    return TRunOutcome::Succeeded;
}

QString Tarchiv::ArchiveBaseName() const {
    return DE->Text() + QString::fromStdString(
                            BuildArchiveName(e_pfx->text().toStdString(), Clock(), Regional()));
}

bool Tarchiv::RunPreCommand(TBackupRun& run) {
    const QString line = Trimmed(PreCommandEdit->text());
    if (line.isEmpty()) {
        return true;
    }
    AddMemoLine(line);
    const CommandOutcome outcome =
        RunArguments(platform::SplitCommandLine(line.toStdString()), line);
    const QString what = QStringLiteral("Команда перед архивированием");
    if (outcome.Succeeded()) {
        AddMemoLine(what + kDone);
        return true;
    }
    if (outcome.cancelled) {
        run.cancelled = true;
        AddMemoLine(QStringLiteral("Прервано пользователем !"));
        m_audit.WriteAudit("Создание Архива:" + what.toStdString() +
                           " прервана пользователем, архивация не выполнена");
        return false;
    }
    QString reason;
    if (!outcome.started) {
        reason = QStringLiteral("не запущена");
    } else if (outcome.exitCode) {
        reason = QStringLiteral("код завершения ") + QString::number(*outcome.exitCode);
    } else {
        reason = QStringLiteral("завершена сигналом");
    }
    const QString text = what + u' ' + line + QStringLiteral(": ") + reason +
                         QStringLiteral(", архивация не выполнена");
    run.failed = true;
    Memo1->show();
    AddMemoLine(QStringLiteral("ОШИБКА: ") + text);
    m_audit.WriteAudit("ERROR:Создание Архива:" + text.toStdString());
    ReportError(text);
    return false;
}

void Tarchiv::RunExternal(TBackupRun& run) {
    AddMemoLine(QStringLiteral("Всего заданий ") + QString::number(List->Count()));
    // A bar whose maximum is 0 would show "busy" instead of a position.
    pb->setMaximum(std::max(List->Count(), 1));
    pbf->setMaximum(100);

    for (int g = 0; g < cbg->count(); ++g) {
        cbg->setCurrentIndex(g);
        LoadSettings();
        const QStringList folders = List->Items();
        for (int i = 0; i < folders.size(); ++i) {
            const QString task = QStringLiteral("Задание Группа ") + cbg->currentText() +
                                 QStringLiteral(" №") + QString::number(i + 1);
            SetApplicationTitle(task);
            QString command = e_run->text() + u' ' + e_arch->text() + u' ' + e_opt->text() + u' ' +
                              run.baseName + u' ';
            for (int m = 0; m < lb->count(); ++m) {
                command += u' ' + folders[i] + kSeparator + lb->item(m)->text();
            }
            run.lastCommand = command;
            AddMemoLine(command);
            const bool started = RunCommand(command);
            if (!started) {
                run.failed = true;
            }
            AddMemoLine(task + (started ? kDone : kFailed));
            if (CancelRequested) {
                break;
            }
            pbf->setValue(0);
            pb->setValue(std::min(pb->value() + 1, pb->maximum()));
        }
    }

    if (!Trimmed(lep->text()).isEmpty()) {
        AddMemoLine(run.lastCommand);
        RunScript(run, lep->text() + u' ' + run.archive);
    }
    AddMemoLine(CancelRequested ? QStringLiteral("Прервано пользователем !")
                                : QStringLiteral("Все задания выполненны"));
}

void Tarchiv::RunBuiltIn(TBackupRun& run) {
    pb->setMaximum(100);
    pbf->setMaximum(100);
    ZipWriter1->SetZipName((run.baseName + QStringLiteral(".zip")).toStdString());
    ZipWriter1->FilesList.clear();
    const QString zipName = QString::fromStdString(ZipWriter1->ZipName());

    Wipe(ZipWriter1->Password);
    if (cb->isChecked()) {
        if (Interactive) {
            std::optional<QString> answer = Form3->AskPassword();
            if (!answer) {
                AddMemoLine(QStringLiteral("Прервано пользователем !"));
                m_audit.WriteAudit(
                    "Создание Архива:Пароль не подтверждён, архивация "
                    "прервана пользователем");
                run.cancelled = true;
                return;
            }
            ZipWriter1->Password = answer->toStdString();
            Wipe(*answer);
        } else if (m_options.arguments.size() > 1) {
            ZipWriter1->Password = m_options.arguments[1].toStdString();
        }
    }

    // Every group's load in one batch of the store: one reading of the hive
    // and one commit for the lot.
    SettingsRegistry().Batch([this] {
        for (int g = 0; g < cbg->count(); ++g) {
            cbg->setCurrentIndex(g);
            LoadSettings();
            for (const QString& folder : List->Items()) {
                if (Trimmed(folder).isEmpty()) {
                    continue;
                }
                for (int m = 0; m < lb->count(); ++m) {
                    const QString entry = folder + kSeparator + lb->item(m)->text();
                    try {
                        ZipWriter1->FilesList.push_back(entry.toStdString());
                        m_audit.WriteAudit("Создание Архива: Добавление файла: " +
                                           entry.toStdString());
                    } catch (const std::exception& error) {
                        m_audit.WriteAudit("ERROR:Создание Архива:Добавление файла: " +
                                           entry.toStdString() + " " + error.what());
                    }
                }
            }
        }
    });

    ZipWriter1->Recurse = true;
    ZipWriter1->SetStorePaths(true);
    ZipWriter1->PackLevel = rg1->ItemIndex();
    ZipWriter1->EncryptionMethod = cbe->currentIndex() == 1 ? zip::TEncryptionMethod::Aes256
                                                            : zip::TEncryptionMethod::Traditional;

    // The handlers see this run only for its Zip call.
    ZipWriter1->OnCannotRead = [this, &run](zip::TZipWriter&, const std::string& path,
                                            const std::string& reason) {
        ++run.unreadable;
        AddMemoLine(QStringLiteral("Не прочитано: ") + QString::fromStdString(path) +
                    QStringLiteral(" (") + QString::fromStdString(reason) + u')');
        m_audit.WriteAudit("ERROR:Создание Архива:Чтение " + path + " " + reason);
    };
    ZipWriter1->OnLoseEncryption = [&run](zip::TZipWriter&, const std::string&, bool& refuse) {
        refuse = false;
        ++run.encryptionLost;
    };
    ZipWriter1->OnMembersMissing = [this, &run, zipName](zip::TZipWriter&, std::uint64_t announced,
                                                         std::uint64_t found) {
        run.membersMissing = announced - found;
        const std::string text =
            "Архив " + zipName.toStdString() + " повреждён: из " + std::to_string(announced) +
            " файлов найдено " + std::to_string(found) + ", остальные " +
            std::to_string(run.membersMissing) + " не перенесены в новый архив";
        AddMemoLine(QStringLiteral("ОШИБКА: ") + QString::fromStdString(text));
        m_audit.WriteAudit("ERROR:Создание Архива:" + text);
    };
    struct HandlersReleased {
        zip::TZipWriter& writer;
        ~HandlersReleased() {
            writer.OnCannotRead = nullptr;
            writer.OnLoseEncryption = nullptr;
            writer.OnMembersMissing = nullptr;
        }
    } released{*ZipWriter1};

    // Zip takes the entries it matched out of the list; a repair after the
    // check needs them all again.
    const std::vector<std::string> entries = ZipWriter1->FilesList;
    int count = 0;
    try {
        count = ZipWriter1->Zip();
        run.filesAdded = count;
        m_audit.WriteAudit("Создание Архива: Добавлено файлов " + std::to_string(count));
        if (run.encryptionLost > 0) {
            m_audit.WriteAudit("Создание Архива: Зашифрованных файлов заменено без пароля " +
                               std::to_string(run.encryptionLost));
        }
    } catch (const zip::EUserCanceled& error) {
        count = 0;
        run.cancelled = true;
        m_audit.WriteAudit(std::string("ERROR:Создание Архива:Архивирование ") + error.what());
    } catch (const zip::EVolumeNeeded& error) {
        // The archive named is the last part of a set: nothing was written,
        // and another run cannot do better until the operator moves it.
        count = 0;
        run.refused = true;
        AddMemoLine(QStringLiteral("ОШИБКА: ") + QString::fromUtf8(error.what()));
        m_audit.WriteAudit(std::string("ERROR:Создание Архива:Архивирование ") + error.what());
        if (!Interactive) {
            std::fprintf(stderr, "kelvane: %s\n", error.what());
        }
    } catch (const std::exception& error) {
        count = 0;
        run.failed = true;
        m_audit.WriteAudit(std::string("ERROR:Создание Архива:Архивирование ") + error.what());
        if (!Interactive) {
            std::fprintf(stderr, "kelvane: %s\n", error.what());
        }
    }
    QString checkSummary;
    std::error_code ignored;
    if (!run.cancelled && !run.failed && !run.refused && cbv->isChecked() &&
        std::filesystem::is_regular_file(zipName.toStdString(), ignored)) {
        const TArchiveCheckOutcome check = CheckArchive(zipName.toStdString(), entries);
        run.cancelled = run.cancelled || check.cancelled;
        run.failed = run.failed || check.failed;
        checkSummary = check.summary;
    }
    Wipe(ZipWriter1->Password);
    const QString unreadable =
        QStringLiteral("Не прочитано файлов и папок: ") + QString::number(run.unreadable);
    if (run.unreadable > 0) {
        AddMemoLine(unreadable);
        m_audit.WriteAudit("Создание Архива: Не прочитано файлов и папок " +
                           std::to_string(run.unreadable));
    }

    if (!Trimmed(lep->text()).isEmpty()) {
        RunScript(run, lep->text() + u' ' + zipName);
    }
    if (Interactive) {
        QString text = QStringLiteral("В архив ") + zipName +
                       QStringLiteral(" добавленно файлов ") + QString::number(count);
        if (run.unreadable > 0) {
            text += u'\n' + unreadable;
        }
        if (run.membersMissing > 0) {
            text += QStringLiteral("\nНе найдено файлов в повреждённом архиве: ") +
                    QString::number(run.membersMissing);
        }
        if (!checkSummary.isEmpty()) {
            text += u'\n' + checkSummary;
        }
        Dialogs().ShowMessage(this, text);
    }
}

void Tarchiv::RunScript(TBackupRun& run, const QString& scriptLine) {
    AddMemoLine(scriptLine);
    const bool started = RunCommand(scriptLine);
    if (!started) {
        run.failed = true;
    }
    AddMemoLine(QStringLiteral("Скрипт ") + scriptLine + (started ? kDone : kFailed));
}

bool Tarchiv::WriteRunLog(const QString& fileName, QString& error) const {
    std::string bytes;
    for (const QString& line : MemoLines()) {
        bytes += EncodeLossy(CodePage::Windows1251, line.toStdString());
        bytes += "\r\n";
    }
    // The archive's own way of replacing a file (a temporary beside it,
    // created exclusively, flushed and renamed over the name): a hard link
    // under the name is replaced, never written through. A symbolic link is
    // not even replaced: someone else put it there, and the operator must
    // hear of it.
    const std::string name = fileName.toStdString();
    struct stat named {};
    const bool exists = ::lstat(name.c_str(), &named) == 0;
    if (exists && S_ISLNK(named.st_mode)) {
        error = QStringLiteral("Символическая ссылка: протокол не записан, ссылка не тронута");
        return false;
    }
    try {
        zip::RemoveLeftoverTemporaries(name);
        zip::TArchiveTempFile out(name, nullptr);
        out.WriteBuffer(bytes.data(), bytes.size());
        out.Commit(name,
                   exists && S_ISREG(named.st_mode) ? (named.st_mode & 0777) : zip::NewFileMode());
    } catch (const std::exception& failure) {
        error = QString::fromStdString(failure.what());
        return false;
    }
    return true;
}

void Tarchiv::FinishRun(TBackupRun& run) {
    // Each step is taken whatever the one before it did.
    auto step = [this, &run](const char* what, const std::function<void()>& fn) {
        try {
            fn();
        } catch (const std::exception& error) {
            run.failed = true;
            m_audit.WriteAudit(std::string("ERROR:Создание Архива:") + what + " " + error.what());
        }
    };
    step("Окончание", [this] {
        ToolButton3->setEnabled(true);
        abrtb->setEnabled(false);
        RestoreButton->setEnabled(true);
        RestoreItem->setEnabled(true);
        N1->setEnabled(ToolButton3->isEnabled());
        N2->setEnabled(abrtb->isEnabled());
        ppb->hide();
        CancelRequested = false;
        SetApplicationTitle(QStringLiteral("Архивация"));
        Wipe(ZipWriter1->Password);
    });
    if (!m_auditLinkRefusedInRun.empty()) {
        // The audit log could not tell of it; the run log can.
        AddMemoLine(AuditLinkRefusedText(m_auditLinkRefusedInRun));
        m_auditLinkRefusedInRun.clear();
    }
    // Old archives go here: the work and the command after it are over, so
    // every way the run can fail is known but the run log's own, and the run
    // log, written next, must tell what went. A run log that then cannot be
    // written fails the run, yet the archive it was about is in place, so
    // the removals stand.
    if (!run.baseName.isEmpty() && OutcomeOf(run) == TRunOutcome::Succeeded) {
        step("Хранение архивов", [this, &run] { RemoveOldArchives(run.baseName); });
    }
    if (!run.baseName.isEmpty()) {
        step("Протокол", [this, &run] {
            const QString fileName = run.baseName + QStringLiteral(".log");
            QString error;
            if (!WriteRunLog(fileName, error)) {
                run.failed = true;
                AddMemoLine(QStringLiteral("Протокол не записан: ") + fileName + u' ' + error);
                m_audit.WriteAudit("ERROR:Создание Архива:Запись протокола " +
                                   fileName.toStdString() + " " + error.toStdString());
            }
        });
    }
    if (run.savedGroup >= 0) {
        step("Окончание", [this, &run] {
            cbg->setCurrentIndex(run.savedGroup);
            LoadSettings();
        });
    }
    m_audit.WriteAudit("Создание Архива:Окончание");
}

}  // namespace kelvane::console
