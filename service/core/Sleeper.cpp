/*
 * Sleep ends at its time-out or once Interrupt has set the flag. The flag never clears, so every
 * later Sleep returns at once.
 */
#include "service/core/Sleeper.h"

namespace kelvane::service {

void InterruptibleSleeper::Sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, duration, [this] { return m_interrupted; });
}

void InterruptibleSleeper::Interrupt() {
    {
        std::lock_guard lock(m_mutex);
        m_interrupted = true;
    }
    m_wake.notify_all();
}

}  // namespace kelvane::service
