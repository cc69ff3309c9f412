// What a restore from the window tells: its audit lines and the closing
// message. Member names come from the archive, so control characters in
// them are shown as \xNN: a line break in a name must not start a line of
// its own in the audit log.
#pragma once

#include <string>
#include <vector>

namespace kelvane::console {

// What became of the members asked for, each counted once by its final
// outcome (a member retried with a password counts by the retry).
struct TRestoreCounts {
    int Extracted = 0;  // files and folders
    int Kept = 0;       // an existing file was not replaced
    int Refused = 0;    // the name or type is never restored
    int Damaged = 0;    // the data did not pass, a wrong or missing password included
    int Failed = 0;     // the file system refused
};

enum class TRestoreProblemKind { Refused, Damaged, Failed };

struct TRestoreProblem {
    TRestoreProblemKind Kind = TRestoreProblemKind::Failed;
    std::string Name;    // the stored name
    std::string Reason;  // the engine's words
};

std::string RestoreStartAuditLine(const std::string& archive, const std::string& destination);
std::string RestoreProblemAuditLine(const TRestoreProblem& problem);
// `error`: why the restore stopped early (empty when it did not).
std::string RestoreEndAuditLine(const TRestoreCounts& counts, bool cancelled,
                                const std::string& error);

// The message at the end: the counts, where the files went, and the first
// problems by name (the audit log holds them all).
std::string RestoreResultText(const TRestoreCounts& counts, const std::string& destination,
                              const std::vector<TRestoreProblem>& problems, bool cancelled,
                              const std::string& error);

}  // namespace kelvane::console
