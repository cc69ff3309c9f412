/*
 * Builds the Russian texts that report a restore: an audit line when it starts, one per problem,
 * one at its end with the counts, and the closing message for the operator. Names and reasons go
 * through base::EscapeControlCharacters before they are joined into a line.
 */
#include "console/core/RestoreReport.h"

#include "base/PrintableText.h"

namespace kelvane::console {
namespace {

// How many problems the closing message names; the rest are counted.
constexpr std::size_t kProblemsShown = 10;

const char* KindText(TRestoreProblemKind kind) {
    switch (kind) {
        case TRestoreProblemKind::Refused:
            return "Отклонён";
        case TRestoreProblemKind::Damaged:
            return "Повреждён";
        case TRestoreProblemKind::Failed:
            return "Не записан";
    }
    // Reached only for a value outside the three listed kinds, which then prints as empty text.
    return "";
}

std::string CountsText(const TRestoreCounts& counts) {
    return "восстановлено " + std::to_string(counts.Extracted) + ", оставлено " +
           std::to_string(counts.Kept) + ", отклонено " + std::to_string(counts.Refused) +
           ", повреждено " + std::to_string(counts.Damaged) + ", ошибок " +
           std::to_string(counts.Failed);
}

}  // namespace

std::string RestoreStartAuditLine(const std::string& archive, const std::string& destination) {
    // "->", not an arrow: the audit log is Windows-1251, which has none.
    return "Восстановление: Старт " + archive + " -> " + destination;
}

std::string RestoreProblemAuditLine(const TRestoreProblem& problem) {
    return std::string("ERROR:Восстановление:") + KindText(problem.Kind) + ' ' +
           base::EscapeControlCharacters(problem.Name) + ' ' +
           base::EscapeControlCharacters(problem.Reason);
}

std::string RestoreEndAuditLine(const TRestoreCounts& counts, bool cancelled,
                                const std::string& error) {
    std::string line = "Восстановление: Окончание, " + CountsText(counts);
    // Cancellation takes precedence over an error: when both are given, only the cancellation is
    // named.
    if (cancelled) {
        line += ", прервано пользователем";
    } else if (!error.empty()) {
        line += ", прервано: " + base::EscapeControlCharacters(error);
    }
    return line;
}

std::string RestoreResultText(const TRestoreCounts& counts, const std::string& destination,
                              const std::vector<TRestoreProblem>& problems, bool cancelled,
                              const std::string& error) {
    std::string text;
    // The heading line appears only for an interrupted restore; the five counts and the
    // destination follow in every case.
    if (cancelled) {
        text += "Восстановление прервано пользователем.\n";
    } else if (!error.empty()) {
        text += "Восстановление прервано: " + error + "\n";
    }
    text += "Восстановлено: " + std::to_string(counts.Extracted) + "\n";
    text += "Оставлено существующих файлов: " + std::to_string(counts.Kept) + "\n";
    text += "Отклонено: " + std::to_string(counts.Refused) + "\n";
    text += "Повреждено: " + std::to_string(counts.Damaged) + "\n";
    text += "Ошибок записи: " + std::to_string(counts.Failed) + "\n";
    text += "Куда: " + destination;
    // At most kProblemsShown problems are listed. A blank line separates the first from the
    // destination line, and the others follow one per line.
    for (std::size_t i = 0; i < problems.size() && i < kProblemsShown; ++i) {
        text += std::string(i == 0 ? "\n" : "") + "\n" + KindText(problems[i].Kind) + ": " +
                base::EscapeControlCharacters(problems[i].Name) + " (" +
                base::EscapeControlCharacters(problems[i].Reason) + ')';
    }
    // The rest are only counted: 13 problems show 10 and end with a line naming 3 more.
    if (problems.size() > kProblemsShown) {
        text += "\n... и ещё " + std::to_string(problems.size() - kProblemsShown) +
                " (в журнале аудита)";
    }
    return text;
}

}  // namespace kelvane::console
