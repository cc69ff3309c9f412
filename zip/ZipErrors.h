// The engine's exceptions. They are for abort paths (cancellation, an archive
// that cannot be read, list errors, stream failures) and carry the system's
// fixed English texts; record readers answer with bool instead.
#pragma once

#include <stdexcept>
#include <string>

namespace kelvane::zip {

class EZipError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Every cancellation: "User Aborted Operation" or "User canceled Zip operation.".
class EUserCanceled : public EZipError {
  public:
    using EZipError::EZipError;
};

// "Incomplete Zip File".
class EIncompleteZip : public EZipError {
  public:
    EIncompleteZip() : EZipError("Incomplete Zip File") {}
    using EZipError::EZipError;
};

// The archive to update is one volume of a multi-volume set (its end record
// says so) and reading it would need another volume; an update writes one
// file and never spans a set. Names the archive and the volumes.
class EVolumeNeeded : public EZipError {
  public:
    EVolumeNeeded(const std::string& archive, int volume, int needed)
        : EZipError("The archive \"" + archive + "\" is volume " + std::to_string(volume) +
                    " of a multi-volume set and needs volume " + std::to_string(needed) +
                    ": a multi-volume archive cannot be updated") {}
};

// Member-list errors ("Duplicate Object index", "SListIndexError", ...).
class EListError : public EZipError {
  public:
    using EZipError::EZipError;
};

// Stream failures: seeks ("Seek error", "Invalid seek origin (%d)"), short reads
// and writes, files that cannot be opened or created. A failure the operating
// system reported carries its errno value, so a caller can tell a file that
// vanished from one it may not read.
class EStreamError : public EZipError {
  public:
    using EZipError::EZipError;
    EStreamError(const std::string& message, int errorCode)
        : EZipError(message), m_errorCode(errorCode) {}
    // 0 when the failure was not a system call's.
    int ErrorCode() const noexcept { return m_errorCode; }

  private:
    int m_errorCode = 0;
};
class EReadError : public EStreamError {
  public:
    EReadError() : EStreamError("Stream read error") {}
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
  public:
    EWriteError() : EStreamError("Stream write error") {}
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};

// The platform's input-output error: a folder the search cannot enter, a
// failed change of the current folder, a file copy that fails. Carries the
// errno value of the failed call.
class EInOutError : public EZipError {
  public:
    EInOutError(const std::string& message, int errorCode)
        : EZipError(message), m_errorCode(errorCode) {}
    int ErrorCode() const noexcept { return m_errorCode; }

  private:
    int m_errorCode;
};

// An update refused to replace an encrypted member by plain data (the
// handler of TZipWriter::OnLoseEncryption said so). Names the member.
class EEncryptionLost : public EZipError {
  public:
    explicit EEncryptionLost(const std::string& memberName)
        : EZipError("The encrypted member \"" + memberName +
                    "\" would be replaced without a password"),
          m_memberName(memberName) {}
    const std::string& MemberName() const noexcept { return m_memberName; }

  private:
    std::string m_memberName;
};

}  // namespace kelvane::zip
