// Retention in the window: after a successful run the old archives the limits
// shown let go leave the target folder, and the preview button shows which
// those are now. Choosing is console/core/Retention.h, removing
// console/core/ArchiveFolder.h; here are the settings, the lines and the
// message.
//
// The extension is what the run's archive ends with: ".zip" for the built-in
// writer. The external archiver adds its own, which the window knows only
// from "Расширение файла (для скрипта)" (ADD_EXT, the text the script line
// puts after the name); without it nothing is removed in that mode rather
// than guessed.
//
// A removal that fails or is refused does not fail the run: the archive the
// run was for is in place, and the ERROR line tells the operator what is
// left for a hand to clear.
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "console/Tarchiv.h"
#include "console/core/ArchiveFolder.h"
#include "console/core/ArchiveName.h"
#include "console/core/ArchiveNameMatcher.h"
#include "console/core/Retention.h"
#include "console/widgets/Dialogs.h"
#include "console/widgets/FolderEdit.h"
#include "console/widgets/RadioGroup.h"
#include "platform/OleDateTime.h"

namespace kelvane::console {
namespace {

constexpr std::string_view kBuiltInExtension = ".zip";

RetentionLimits LimitsShown(const Tarchiv& w) {
    return {static_cast<std::uint32_t>(std::max(0, w.KeepCountEdit->value())),
            static_cast<std::uint32_t>(std::max(0, w.KeepDaysEdit->value()))};
}

bool AnyLimit(const RetentionLimits& limits) {
    return limits.keepCount != 0 || limits.keepDays != 0;
}

// Nothing when the mode shown writes archives whose extension the window
// cannot know.
std::optional<std::string> ExtensionShown(const Tarchiv& w) {
    if (w.rg2->ItemIndex() != 1) {
        return std::string(kBuiltInExtension);
    }
    std::string extension = w.lex->text().toStdString();
    if (TrimBlanks(extension).empty()) {
        return std::nullopt;
    }
    return extension;
}

std::string ErrorText(int error) {
    return std::generic_category().message(error);
}

// What retention chose in the folder, or why it chose nothing.
struct Choice {
    std::vector<FolderEntry> chosen;  // oldest first
    std::string error;                // the folder could not be opened or read whole
};

// `folder` is opened and listed, and `justWritten` (bare name and
// extension) is the run's archive. For the preview, `justWritten` is the
// archive a run now would write: counted as in place and new, as it will be
// after that run.
Choice Choose(const ArchiveFolder& folder, const std::string& path, const std::string& pattern,
              const RegionalSettings& regional, const std::string& extension,
              const std::string& justWritten, const RetentionLimits& limits,
              platform::TDateTime now, bool preview) {
    Choice choice;
    if (!folder.IsOpen()) {
        choice.error = "Папка " + path + " не открыта: " + ErrorText(folder.OpenError());
        return choice;
    }
    FolderListing listing = folder.List();
    if (listing.error != 0) {
        // A partial listing may lack the archive just written, or newer
        // ones that would keep these.
        choice.error = "Папка " + path + " не прочитана: " + ErrorText(listing.error);
        return choice;
    }
    const auto instant = platform::LocalTimePoint(now);
    if (preview) {
        auto named =
            std::find_if(listing.entries.begin(), listing.entries.end(),
                         [&](const FolderEntry& entry) { return entry.name == justWritten; });
        if (named == listing.entries.end()) {
            FolderEntry written;
            written.name = justWritten;
            written.regularFile = true;
            named = listing.entries.insert(listing.entries.end(), std::move(written));
        }
        // Something other than a file under the name makes the run fail,
        // and a failed run removes nothing; so does the preview.
        named->modified = instant;
    }
    const ArchiveNameMatcher matcher(pattern, regional);
    choice.chosen =
        ArchivesToRemove(listing.entries, matcher, extension, justWritten, limits, instant);
    return choice;
}

}  // namespace

void Tarchiv::RemoveOldArchives(const QString& baseName) {
    const RetentionLimits limits = LimitsShown(*this);
    if (!AnyLimit(limits)) {
        return;
    }
    const std::optional<std::string> extension = ExtensionShown(*this);
    if (!extension) {
        m_audit.WriteAudit(
            "Хранение архивов: Расширение файла (для скрипта) не задано, "
            "старые архивы внешнего архиватора не удаляются");
        return;
    }
    // The pattern's names hold no separator, so the last one ends the folder.
    const std::string base = baseName.toStdString();
    const std::size_t slash = base.rfind('/');
    const std::string path =
        slash == std::string::npos ? std::string(".") : base.substr(0, slash + 1);
    const std::string justWritten =
        (slash == std::string::npos ? base : base.substr(slash + 1)) + *extension;

    const ArchiveFolder folder = ArchiveFolder::Open(path);
    const Choice choice = Choose(folder, path, e_pfx->text().toStdString(), Regional(), *extension,
                                 justWritten, limits, Clock().Now(), false);
    if (!choice.error.empty()) {
        AddMemoLine(QStringLiteral("Хранение архивов: ") + QString::fromStdString(choice.error));
        m_audit.WriteAudit("ERROR:Хранение архивов:" + choice.error);
        return;
    }
    int removed = 0;
    int notRemoved = 0;
    for (const FolderEntry& entry : choice.chosen) {
        const ArchiveRemoval removal = folder.Remove(entry, *extension);
        const std::string log = RunLogNameOf(entry.name, *extension);
        switch (removal.archive) {
            case RemovalOutcome::Removed:
                ++removed;
                m_audit.WriteAudit(
                    "Хранение архивов: Удалён " + entry.name +
                    (removal.log == RemovalOutcome::Removed ? ", протокол " + log : std::string()));
                break;
            case RemovalOutcome::Absent:
                break;  // gone by another hand since the listing
            case RemovalOutcome::Refused:
                ++notRemoved;
                m_audit.WriteAudit("ERROR:Хранение архивов:" + entry.name +
                                   " не удалён: уже не тот файл, что был в папке");
                break;
            case RemovalOutcome::Failed:
                ++notRemoved;
                m_audit.WriteAudit("ERROR:Хранение архивов:" + entry.name +
                                   " не удалён: " + ErrorText(removal.archiveError));
                break;
        }
        if (removal.log == RemovalOutcome::Refused) {
            m_audit.WriteAudit("ERROR:Хранение архивов:Протокол " + log +
                               " не удалён: не обычный файл");
        } else if (removal.log == RemovalOutcome::Failed) {
            m_audit.WriteAudit("ERROR:Хранение архивов:Протокол " + log +
                               " не удалён: " + ErrorText(removal.logError));
        }
    }
    QString line =
        QStringLiteral("Хранение архивов: Удалено старых архивов ") + QString::number(removed);
    if (notRemoved > 0) {
        line += QStringLiteral(", не удалено ") + QString::number(notRemoved);
    }
    AddMemoLine(line);
}

void Tarchiv::RetentionPreviewClick() {
    const RetentionLimits limits = LimitsShown(*this);
    const std::optional<std::string> extension = ExtensionShown(*this);
    QString text;
    if (!extension) {
        text = QStringLiteral(
            "Расширение файла (для скрипта) не задано: архивы внешнего архиватора не удаляются");
    } else {
        std::string path = DE->Text().toStdString();
        if (TrimBlanks(path).empty()) {
            text = QStringLiteral("Не задана папка для архивов");
        } else {
            if (!path.ends_with('/')) {
                path += '/';
            }
            const std::string justWritten =
                BuildArchiveName(e_pfx->text().toStdString(), Clock(), Regional()) + *extension;
            const ArchiveFolder folder = ArchiveFolder::Open(path);
            const Choice choice = Choose(folder, path, e_pfx->text().toStdString(), Regional(),
                                         *extension, justWritten, limits, Clock().Now(), true);
            if (!choice.error.empty()) {
                text = QString::fromStdString(choice.error);
            } else if (choice.chosen.empty()) {
                text = QStringLiteral("Ничего не будет удалено");
            } else {
                text = QStringLiteral("После следующей архивации будут удалены (с протоколами):");
                for (const FolderEntry& entry : choice.chosen) {
                    text += u'\n' + QString::fromStdString(entry.name);
                }
            }
        }
    }
    Dialogs().ShowMessage(this, text);
}

}  // namespace kelvane::console
