// The service program's side of the service manager: the dispatcher a service
// program hands its main function to, and the status handle through which the
// service reports its states and receives controls.
//
// Threads, as on Windows: StartServiceCtrlDispatcher runs the control loop on
// the calling thread and calls the registered handler there, one control at a
// time; the service main function runs on a thread of its own. A handler must
// return promptly (the manager waits for it) and report any state change
// through SetStatus, from whichever thread makes the change.
//
// SIGTERM is taken as the stop control (delivered as soon as the service
// accepts stop), so systemd and kill stop a service cleanly. The program never
// forks itself into the background: the manager has already detached it.
#pragma once

#include "platform/ServiceTypes.h"
#include "platform/WinError.h"

#include <functional>
#include <string>

namespace kelvane::platform {

using ServiceControlHandler = std::function<void(ServiceControl control)>;

class ServiceDispatcher;

class ServiceStatusHandle {
  public:
    // The name the manager started the service under.
    const std::string& ServiceName() const;
    // RegisterServiceCtrlHandler: call once, first, in the service main function.
    void RegisterHandler(ServiceControlHandler handler);
    // SetServiceStatus; processId is filled in. Once Stopped is reported the
    // dispatcher closes the control socket and returns.
    void SetStatus(const ServiceStatus& status);
    ServiceStatus CurrentStatus() const;

  private:
    friend class ServiceDispatcher;
    explicit ServiceStatusHandle(ServiceDispatcher& dispatcher) : m_dispatcher(dispatcher) {}
    ServiceDispatcher& m_dispatcher;
};

using ServiceMainFunction = std::function<void(ServiceStatusHandle& status)>;

// StartServiceCtrlDispatcher for a program hosting one service. Connects to the
// manager that started this process, runs `serviceMain` on a new thread and
// serves controls until the service has reported stopped; returns 0 then.
// A process not started by the manager gets 1063 and a line on standard error;
// 1056 when another process already runs the service.
WinError StartServiceCtrlDispatcher(const ServiceMainFunction& serviceMain);

}  // namespace kelvane::platform
