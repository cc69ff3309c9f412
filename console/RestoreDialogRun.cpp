// The restore dialog's run: what is ticked, where it goes, the password,
// the extractor's events (the bar, the overwrite question, the results),
// and the report in a message and the audit log.
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "base/PrintableText.h"
#include "console/RestoreDialog.h"
#include "console/TForm3.h"
#include "console/Wipe.h"
#include "console/core/AuditLog.h"
#include "console/core/RestoreReport.h"
#include "console/widgets/Dialogs.h"
#include "console/widgets/FolderEdit.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtractor.h"

namespace kelvane::console {
namespace {

// Builds only the path shown in the overwrite question. For example, the destination "/" and the
// name "home/u/a.txt" give "/home/u/a.txt", with no doubled slash.
QString FileInDestination(const QString& destination, const std::string& name) {
    QString path = destination;
    if (!path.endsWith(u'/')) {
        path += u'/';
    }
    return path + QString::fromStdString(base::EscapeControlCharacters(name));
}

}  // namespace

void TRestoreDialog::RestoreClick() {
    // Events are processed during extraction, so a second start is refused while a run is under
    // way.
    if (Running()) {
        return;
    }
    // An unset BackupRunning is treated as no backup running.
    if (BackupRunning && BackupRunning()) {
        m_dialogs.ShowMessage(
            this, QStringLiteral("Выполняется архивация: восстановите файлы после её окончания"));
        return;
    }
    if (m_archive.isEmpty()) {
        m_dialogs.ShowMessage(this, QStringLiteral("Архив не выбран"));
        return;
    }
    const std::vector<int> ticked = TickedMembers();
    if (ticked.empty()) {
        m_dialogs.ShowMessage(this, QStringLiteral("Не отмечено ничего для восстановления"));
        return;
    }
    // For a chosen folder the typed text is trimmed; the original places always mean "/".
    const QString destination =
        ToOriginalPlaces->isChecked() ? QStringLiteral("/") : Destination->Text().trimmed();
    if (destination.isEmpty()) {
        m_dialogs.ShowError(this, QStringLiteral("Не задана папка для восстановления"));
        return;
    }
    if (!ToOriginalPlaces->isChecked()) {
        std::error_code error;
        // A folder that already exists gives no error; only a failure to create it stops the run,
        // before anything is written or audited.
        std::filesystem::create_directories(destination.toStdString(), error);
        if (error) {
            m_dialogs.ShowError(this, QStringLiteral("Не удалось создать папку ") + destination +
                                          QStringLiteral(": ") +
                                          QString::fromStdString(error.message()));
            return;
        }
    }

    // Encrypted members need the password, asked once before anything is
    // written; without one they are left out and reported.
    std::set<int> chosen(ticked.begin(), ticked.end());
    std::vector<int> withoutPassword;
    zip::TZipExtractor extractor;
    if (std::any_of(ticked.begin(), ticked.end(), [this](int i) { return m_encrypted[i]; })) {
        std::optional<QString> answer = m_passwordDialog.AskPassword();
        // An empty answer counts as no password. The dialog's copy is wiped once it has been
        // copied into the extractor, which is wiped after the run.
        if (answer && !answer->isEmpty()) {
            extractor.Password = answer->toStdString();
            Wipe(*answer);
        } else {
            for (const int i : ticked) {
                if (m_encrypted[i]) {
                    chosen.erase(i);
                    withoutPassword.push_back(i);
                }
            }
        }
    }

    m_audit.WriteAudit(RestoreStartAuditLine(m_archive.toStdString(), destination.toStdString()));
    // Only members that will actually be extracted count toward the byte total, so members left
    // out for lack of a password do not hold the bar back.
    std::uint64_t totalBytes = 0;
    for (const int i : chosen) {
        totalBytes += m_sizes[i];
    }
    std::uint64_t bytesDone = 0;
    int membersDone = 0;
    const int membersChosen = static_cast<int>(chosen.size());
    Progress->setValue(0);
    ProgressText->clear();
    Progress->setVisible(true);
    ProgressText->setVisible(true);

    // Selection is by position alone; the name passed in is ignored.
    extractor.Select = [&chosen](int index, const std::string&) {
        return chosen.count(index) != 0;
    };
    // Lets the bar repaint and the Cancel click arrive during the extraction; this is why
    // m_extractor is published and reject goes through CancelClick.
    extractor.ProcessMessages = [] { QCoreApplication::processEvents(); };
    std::optional<bool> forAll;  // "Да для всех" or "Нет для всех" was answered
    // A "for all" answer lasts only for this run, since forAll is a local variable.
    extractor.OnFileExists = [&](zip::TZipExtractor&, const std::string& name, bool& overwrite) {
        if (forAll) {
            overwrite = *forAll;
            return;
        }
        const QString text = QStringLiteral("Файл уже существует:\n") +
                             FileInDestination(destination, name) +
                             QStringLiteral("\n\nЗаменить его файлом из архива?");
        switch (m_dialogs.AskYesNoAll(this, text, windowTitle())) {
            case TDialogs::TYesNoAll::Yes:
                overwrite = true;
                break;
            case TDialogs::TYesNoAll::No:
                overwrite = false;
                break;
            case TDialogs::TYesNoAll::YesToAll:
                forAll = true;
                overwrite = true;
                break;
            case TDialogs::TYesNoAll::NoToAll:
                forAll = false;
                overwrite = false;
                break;
        }
    };
    std::map<int, zip::TMemberExtractResult> results;
    extractor.OnMemberExtracted = [&](zip::TZipExtractor&, const zip::TMemberExtractResult& r) {
        results[r.Index] = r;
        bytesDone += m_sizes[r.Index];
        ++membersDone;
        // For example, 300 of 1200 bytes gives 0.25 and a bar value of 250. When every chosen file
        // is empty, the member count is used instead, so 2 of 4 gives 500.
        const double part = totalBytes > 0
                                ? static_cast<double>(bytesDone) / static_cast<double>(totalBytes)
                                : static_cast<double>(membersDone) / std::max(membersChosen, 1);
        Progress->setValue(static_cast<int>(part * kProgressSteps));
        ProgressText->setText(
            QStringLiteral("%1 из %2: %3")
                .arg(membersDone)
                .arg(membersChosen)
                .arg(QString::fromStdString(base::EscapeControlCharacters(r.Name))));
    };

    SetRunning(true);
    // Points at a local object; it is reset before any later step, so CancelClick never reaches an
    // extractor that is gone.
    m_extractor = &extractor;
    bool cancelled = false;
    std::string error;
    // chosen can be empty when every ticked member was encrypted and no password was given;
    // Extract is skipped, but the report still lists those members.
    if (!chosen.empty()) {
        try {
            const zip::TExtractSummary summary =
                extractor.Extract(m_archive.toStdString(), destination.toStdString());
            // The files are in place but may not be on the disk yet: the
            // operator must not take them for safe.
            if (summary.FlushError != 0) {
                error = std::string("файлы не удалось сбросить на диск: ") +
                        std::strerror(summary.FlushError);
            }
        } catch (const zip::EUserCanceled&) {
            // Results recorded before the cancel are still counted and reported below.
            cancelled = true;
        } catch (const std::exception& failure) {
            error = failure.what();
        }
    }
    m_extractor = nullptr;
    // Reached on every path out of Extract, because its exceptions are caught above.
    Wipe(extractor.Password);
    SetRunning(false);

    TRestoreCounts counts;
    std::vector<TRestoreProblem> problems;
    for (const auto& [index, result] : results) {
        switch (result.Outcome) {
            case zip::TExtractOutcome::Extracted:
            // A folder that was created counts as extracted.
            case zip::TExtractOutcome::Folder:
                ++counts.Extracted;
                break;
            case zip::TExtractOutcome::Kept:
                ++counts.Kept;
                break;
            case zip::TExtractOutcome::Refused:
                ++counts.Refused;
                problems.push_back({TRestoreProblemKind::Refused, result.Name, result.Reason});
                break;
            case zip::TExtractOutcome::Damaged:
                ++counts.Damaged;
                problems.push_back(
                    {TRestoreProblemKind::Damaged, result.Name,
                     std::string(zip::VerdictText(result.Check.Verdict)) +
                         (result.Check.Detail.empty() ? "" : ": " + result.Check.Detail)});
                break;
            case zip::TExtractOutcome::Failed:
                ++counts.Failed;
                problems.push_back({TRestoreProblemKind::Failed, result.Name, result.Reason});
                break;
        }
    }
    for (const int i : withoutPassword) {
        // Members left out for lack of a password are counted as damaged, each with its reason.
        ++counts.Damaged;
        problems.push_back(
            {TRestoreProblemKind::Damaged, m_names[i], "зашифрован, пароль не введён"});
    }
    // Each problem gets its own audit line before the closing line with the counts.
    for (const TRestoreProblem& problem : problems) {
        m_audit.WriteAudit(RestoreProblemAuditLine(problem));
    }
    m_audit.WriteAudit(RestoreEndAuditLine(counts, cancelled, error));
    // The bar is filled only after a clean finish; after a cancel or an error it stays where the
    // run stopped.
    if (!cancelled && error.empty()) {
        Progress->setValue(kProgressSteps);
    }
    m_dialogs.ShowMessage(
        this, QString::fromStdString(RestoreResultText(counts, destination.toStdString(), problems,
                                                       cancelled, error)));
}

}  // namespace kelvane::console
