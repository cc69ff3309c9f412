// The worker's sleep between checks, behind an interface so tests can drive
// the worker through days of a clock of their own in milliseconds.
//
// A stop request must not wait out the 30 seconds: Interrupt ends the sleep in
// progress and every later one at once, for good (a stopped worker never
// sleeps again).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelvane::service {

class Sleeper {
  public:
    virtual ~Sleeper() = default;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // May be called from any thread.
    virtual void Interrupt() = 0;
};

// The real one: a wait on a condition variable with a time-out.
class InterruptibleSleeper final : public Sleeper {
  public:
    void Sleep(std::chrono::milliseconds duration) override;
    void Interrupt() override;

  private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_interrupted = false;
};

}  // namespace kelvane::service
