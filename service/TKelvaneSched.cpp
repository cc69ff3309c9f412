/*
 * Runs the service. Main registers the control handler, reports start pending, builds and starts
 * the worker, reports running, then blocks until a stop or shutdown control marks the service
 * stopped, and finally destroys the worker. OnControl, on the dispatcher's thread, turns each
 * control into a worker call (Terminate, Hold or Release) between a pending report and a final
 * report. m_mutex, m_stopped and m_stoppedChanged are the only handoff between the two threads.
 */
#include "service/TKelvaneSched.h"

#include "platform/StateFolder.h"

#include <exception>

namespace kelvane::service {

namespace {

using platform::ServiceControl;
using platform::ServiceState;

// Step name for the failure text; a control value not listed here gives "execute".
const char* StepName(ServiceControl control) {
    switch (control) {
        case ServiceControl::Stop:
            return "stop";
        case ServiceControl::Pause:
            return "pause";
        case ServiceControl::Continue:
            return "continue";
        case ServiceControl::Interrogate:
            return "interrogate";
        case ServiceControl::Shutdown:
            return "shutdown";
    }
    return "execute";
}

}  // namespace

TKelvaneSched::TKelvaneSched(std::chrono::milliseconds checkInterval)
    : m_checkInterval(checkInterval), m_eventLog(kServiceName) {}

void TKelvaneSched::ReportFailure(const std::string& step, const std::string& text) const {
    m_eventLog.Report(platform::EventType::Error, 0, 0, "Service failed on " + step + ": " + text);
}

// A pending state gets the next checkpoint and a 5000 ms wait hint; a final state resets the
// counter to 0. Example: StopPending then Stopped reports checkpoint 1, then 0. A Stopped report
// sets no accepted controls.
void TKelvaneSched::Report(ServiceState state) {
    platform::ServiceStatus status;
    status.serviceType =
        platform::SERVICE_WIN32_OWN_PROCESS | platform::SERVICE_INTERACTIVE_PROCESS;
    status.currentState = state;
    if (platform::IsPending(state)) {
        status.checkPoint = ++m_checkPoint;
        status.waitHint = kWaitHintMs;
    } else {
        m_checkPoint = 0;
        if (state != ServiceState::Stopped) {
            status.controlsAccepted = platform::SERVICE_ACCEPT_STOP |
                                      platform::SERVICE_ACCEPT_PAUSE_CONTINUE |
                                      platform::SERVICE_ACCEPT_SHUTDOWN;
        }
    }
    m_handle->SetStatus(status);
}

void TKelvaneSched::MarkStopped() {
    {
        // m_stopped changes only under the mutex; the notify follows the unlock.
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_stoppedChanged.notify_all();
}

void TKelvaneSched::Main(platform::ServiceStatusHandle& handle) {
    // The handle must be stored before the handler is registered, because a control can arrive at
    // once and Report uses m_handle.
    m_handle = &handle;
    handle.RegisterHandler([this](ServiceControl control) { OnControl(control); });
    Report(ServiceState::StartPending);
    bool started = true;
    try {
        ServiceStart(started);
    } catch (const std::exception& e) {
        ReportFailure("start", e.what());
        started = false;
    } catch (...) {
        ReportFailure("start", "unknown error");
        started = false;
    }
    // A failed start sends its own Stopped status carrying ERROR_EXCEPTION_IN_SERVICE instead of
    // going through Report; the worker, if one was built, is destroyed first.
    if (!started) {
        m_worker.reset();
        platform::ServiceStatus failed;
        failed.currentState = ServiceState::Stopped;
        failed.win32ExitCode = platform::ERROR_EXCEPTION_IN_SERVICE;
        handle.SetStatus(failed);
        return;
    }
    Report(ServiceState::Running);

    std::unique_lock lock(m_mutex);
    // The predicate also covers a stop that was marked before the wait began, and spurious
    // wakeups.
    m_stoppedChanged.wait(lock, [this] { return m_stopped; });
    // The mutex is not held while the worker is destroyed, which can take up to one wait step.
    lock.unlock();
    // The worker has been asked to terminate; it leaves within one wait step.
    m_worker.reset();
}

// Stop and Shutdown both end in MarkStopped, which releases Main. Pause and Continue report the
// flag their handler sets; the handlers here always set it true.
void TKelvaneSched::OnControl(ServiceControl control) {
    try {
        switch (control) {
            case ServiceControl::Stop: {
                Report(ServiceState::StopPending);
                bool stopped = true;
                ServiceStop(stopped);
                Report(ServiceState::Stopped);
                MarkStopped();
                break;
            }
            case ServiceControl::Shutdown:
                // The system goes down: the service ends without its stop handler.
                Report(ServiceState::StopPending);
                if (m_worker)
                    m_worker->Terminate();
                Report(ServiceState::Stopped);
                MarkStopped();
                break;
            case ServiceControl::Pause: {
                Report(ServiceState::PausePending);
                bool paused = true;
                ServicePause(paused);
                Report(paused ? ServiceState::Paused : ServiceState::Running);
                break;
            }
            case ServiceControl::Continue: {
                Report(ServiceState::ContinuePending);
                bool continued = true;
                ServiceContinue(continued);
                Report(continued ? ServiceState::Running : ServiceState::Paused);
                break;
            }
            case ServiceControl::Interrogate:
                break;
        }
    } catch (const std::exception& e) {
        ReportFailure(StepName(control), e.what());
        throw;
    } catch (...) {
        ReportFailure(StepName(control), "unknown error");
        throw;
    }
}

// The sleeper is made before the worker, which is given a reference to it. m_sleeper is declared
// before m_worker, so it is destroyed after it.
void TKelvaneSched::ServiceStart(bool& started) {
    m_sleeper = std::make_unique<InterruptibleSleeper>();
    m_worker = std::make_unique<TMyThread>(WorkerParts{m_clock, *m_sleeper, m_launcher, m_eventLog,
                                                       platform::HivePath(), m_checkInterval});
    m_worker->Start();
    started = true;
}

void TKelvaneSched::ServiceStop(bool& stopped) {
    // m_worker is null when a control comes before ServiceStart or after a failed start.
    if (m_worker)
        m_worker->Terminate();
    stopped = true;
}

void TKelvaneSched::ServicePause(bool& paused) {
    if (m_worker)
        m_worker->Hold();
    paused = true;
}

void TKelvaneSched::ServiceContinue(bool& continued) {
    if (m_worker)
        m_worker->Release();
    continued = true;
}

}  // namespace kelvane::service
