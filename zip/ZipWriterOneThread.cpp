// A member written on the caller's thread: into volumes
// (ZipWriterVolumes.cpp), or, with one thread (Threads == 1), without a pool
// in the steps of a pool's job.
//
// ZipOneFile prepares the member, opens it, raises OnSkippingFile or
// OnStartZip before reading it, runs the job's compression on the caller's
// thread with the percentages fired as the file is read and cancellation
// checked at each compressed write, then writes the member as a commit does,
// without replaying the percentages. Multi-volume output alone keeps the
// placeholder and patch of ZipWriterVolumes.cpp.
#include <atomic>

#include "zip/ZipWriterRun.h"
#include "zip/io/FileUtils.h"

namespace kelvane::zip {

bool TZipWriter::TRun::ZipOneFile(const std::string& path, const TZipHeaderInfo* replaces) {
    if (m_writer.MultiMode() != TMultiMode::mmNone)
        return ZipOneFileToVolumes(path);
    // One member on this thread: the same steps as a pool's job, with the
    // events where the caller expects them: OnStartZip before the file is
    // read, the percentages as it is read, cancellation at each compressed
    // write.
    auto job = PrepareMember(path);
    job->replaces = replaces;
    if (job->header == nullptr || !job->Open()) {
        ReportCannotRead(path, job->readError);
        return false;
    }
    if (!AdmitMember(*job))
        return false;
    const std::int64_t bytesDoneBefore = m_writer.m_bytesDone;
    const std::uint64_t sourceSize = job->fileSize;
    job->onRead = [&](std::uint64_t readSoFar) {
        if (m_writer.OnFilePercentDone)
            m_writer.OnFilePercentDone(m_writer, Percent(static_cast<std::int64_t>(readSoFar),
                                                         static_cast<std::int64_t>(sourceSize)));
        m_writer.m_bytesDone = bytesDoneBefore + static_cast<std::int64_t>(readSoFar);
        if (m_writer.OnTotalPercentDone)
            m_writer.OnTotalPercentDone(m_writer,
                                        Percent(m_writer.m_bytesDone, m_writer.m_totalBytes));
    };
    job->onWrite = [&] {
        if (m_writer.DoProcessMessages)
            m_writer.CheckCancel();
    };
    static const std::atomic<bool> kNeverCancelled{false};
    job->Compress(*deflater, kNeverCancelled);
    return WriteCompressed(*job, false);
}

}  // namespace kelvane::zip
