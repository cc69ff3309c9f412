// The restore's audit lines and closing message: counts, the destination,
// problems by kind, a cancel or an early stop, and names from the archive
// that cannot break a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/core/RestoreReport.h"

namespace kelvane::console {
namespace {

// A problem line is "ERROR:", the kind's word, then the name and the reason separated by blanks;
// start and end lines carry no prefix.
TEST(RestoreReport, AuditLines) {
    EXPECT_EQ(RestoreStartAuditLine("/srv/b/arc.zip", "/home/op/arc"),
              "Восстановление: Старт /srv/b/arc.zip -> /home/op/arc");
    struct Case {
        TRestoreProblem problem;
        const char* line;
    };
    const Case cases[] = {
        {{TRestoreProblemKind::Refused, "../x", "the name has a '.' or '..' component"},
         "ERROR:Восстановление:Отклонён ../x the name has a '.' or '..' component"},
        {{TRestoreProblemKind::Damaged, "a.txt", "CRC mismatch"},
         "ERROR:Восстановление:Повреждён a.txt CRC mismatch"},
        {{TRestoreProblemKind::Failed, "b.txt", "cannot write the file: No space left"},
         "ERROR:Восстановление:Не записан b.txt cannot write the file: No space left"},
        {{TRestoreProblemKind::Damaged, "evil\r\n01.01.2024 00:00:00 |fake", "x"},
         "ERROR:Восстановление:Повреждён evil\\x0D\\x0A01.01.2024 00:00:00 |fake x"},
    };
    // In the last row, CR and LF in the name come out as \x0D and \x0A, so each problem stays on
    // one audit line.
    for (const Case& row : cases) EXPECT_EQ(RestoreProblemAuditLine(row.problem), row.line);

    // The counts are, in order: restored, kept, refused, damaged and failed, as the end line
    // prints them.
    const TRestoreCounts counts{3, 1, 0, 2, 0};
    EXPECT_EQ(RestoreEndAuditLine(counts, false, ""),
              "Восстановление: Окончание, восстановлено 3, оставлено 1, отклонено 0, "
              "повреждено 2, ошибок 0");
    // A cancel adds the user-stop suffix after the counts.
    EXPECT_EQ(RestoreEndAuditLine(counts, true, ""),
              "Восстановление: Окончание, восстановлено 3, оставлено 1, отклонено 0, "
              "повреждено 2, ошибок 0, прервано пользователем");
    // A non-empty reason marks an early stop and is printed after "прервано:"; {} gives all counts
    // zero.
    EXPECT_EQ(RestoreEndAuditLine({}, false, "Not a ZIP archive"),
              "Восстановление: Окончание, восстановлено 0, оставлено 0, отклонено 0, "
              "повреждено 0, ошибок 0, прервано: Not a ZIP archive");
}

TEST(RestoreReport, ResultText) {
    const std::string counts =
        "Восстановлено: 2\nОставлено существующих файлов: 0\nОтклонено: 0\nПовреждено: 1\n"
        "Ошибок записи: 0\nКуда: /home/op/arc";
    const std::vector<TRestoreProblem> one = {{TRestoreProblemKind::Damaged, "a.txt", "CRC"}};
    // Problems follow the counts after a blank line, as "kind: name (reason)".
    EXPECT_EQ(RestoreResultText({2, 0, 0, 1, 0}, "/home/op/arc", one, false, ""),
              counts + "\n\nПовреждён: a.txt (CRC)");
    // A cancel puts its line before the counts instead of after them.
    EXPECT_EQ(RestoreResultText({2, 0, 0, 1, 0}, "/home/op/arc", {}, true, ""),
              "Восстановление прервано пользователем.\n" + counts);
    std::vector<TRestoreProblem> many(12, {TRestoreProblemKind::Failed, "f", "r"});
    const std::string text = RestoreResultText({}, "/", many, false, "");
    EXPECT_NE(text.find("Не записан: f (r)"), std::string::npos);
    // Twelve problems show ten and then a tail with the remaining 12 - 10 = 2, pointing to the
    // audit log.
    EXPECT_TRUE(text.ends_with("\n... и ещё 2 (в журнале аудита)")) << text;
}

}  // namespace
}  // namespace kelvane::console
