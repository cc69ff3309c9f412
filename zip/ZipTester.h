// TZipTester: the archive test. Every member's data is read back through
// the member-data reader (MemberData.h): local header against central,
// decryption, inflation up to the recorded size, CRC-32 and sizes, data
// descriptor, an AES member's authentication code. Nothing is written
// anywhere.
//
// Members are tested on the compression pool's workers (one job per run of
// neighbouring small members, or per larger member, each reading the archive
// with pread through one shared descriptor, memory bounded per worker), and
// their results come back on the caller's thread
// strictly in archive order, through OnMemberTested, whatever the number of
// threads: the window and the command-line tool print them as they come.
//
// Error channels: a damaged member is a result, never an exception; an
// archive whose directory cannot be read raises what TZipReader raises, a
// read the system refuses EStreamError, and a cancel EUserCanceled.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "zip/MemberData.h"

namespace kelvane::zip {

struct TMemberTestResult {
    int Index = 0;     // position in the central directory, from 0
    std::string Name;  // the stored name, UTF-8 with '/' between folders
    TMemberCheck Check;
};

struct TArchiveTestSummary {
    int Tested = 0;
    int Damaged = 0;  // every member whose result is not sound
    // The archive's directory was missing or unreadable: the members were
    // found by walking their local headers.
    bool Rebuilt = false;
};

class TZipTester {
  public:
    using TMemberTestedEvent = std::function<void(TZipTester& sender, const TMemberTestResult&)>;
    TMemberTestedEvent OnMemberTested;
    // Called between results on the caller's thread; may call RequestCancel.
    std::function<void()> ProcessMessages;

    std::string Password;  // UTF-8; keyed as the writer keys it
    unsigned Threads = 0;  // 0: one per core

    TArchiveTestSummary Test(const std::string& archiveName);
    // May be called from any thread; the test stops at the next result.
    void RequestCancel() { m_cancelRequested = true; }

  private:
    std::atomic<bool> m_cancelRequested{false};
};

}  // namespace kelvane::zip
