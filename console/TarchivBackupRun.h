// What one backup run carries from its start to its clean-up, shared by the
// parts of the run that live in files of their own.
#pragma once

#include <QString>

#include <cstdint>

#include "console/Tarchiv.h"
#include "platform/OleDateTime.h"

namespace kelvane::console {

class Tarchiv::TBackupRun {
  public:
    platform::TDateTime started = 0;
    int savedGroup = -1;
    QString baseName;     // target folder + archive name; empty until computed
    QString archive;      // the archive the run writes; empty until known
    int filesAdded = 0;   // built-in mode: what the update added or replaced
    QString lastCommand;  // external mode: the last command line built
    bool failed = false;
    bool refused = false;
    bool cancelled = false;
    int unreadable = 0;  // files and folders the zip operation could not read
    // Members of a damaged archive that its rebuilt directory could not find,
    // and so are not in the archive the update wrote.
    std::uint64_t membersMissing = 0;
    int encryptionLost = 0;  // encrypted members replaced without a password
};

}  // namespace kelvane::console
