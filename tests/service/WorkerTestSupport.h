// A driven clock, a sleeper that moves it, and a launcher whose "consoles"
// run for a set time of that clock: the worker goes through days in
// milliseconds, and every launch is recorded with the time it was made (and
// can be looked at as it happens, as the console would see the store).
#pragma once

#include "platform/OleDateTime.h"
#include "service/core/ConsoleLauncher.h"
#include "service/core/Sleeper.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvane::test {

class DrivenClock final : public platform::Clock {
  public:
    explicit DrivenClock(platform::TDateTime start) : m_start(start) {}
    platform::TDateTime Now() const override {
        return m_start + static_cast<double>(m_elapsedMs) / 86'400'000.0;
    }
    // Moves the clock on, then lets the test act at the new time.
    void Advance(std::chrono::milliseconds by) {
        m_elapsedMs += by.count();
        if (m_onAdvance)
            m_onAdvance();
    }
    void OnAdvance(std::function<void()> hook) { m_onAdvance = std::move(hook); }

  private:
    platform::TDateTime m_start;
    std::int64_t m_elapsedMs = 0;
    std::function<void()> m_onAdvance;
};

class DrivenSleeper final : public service::Sleeper {
  public:
    explicit DrivenSleeper(DrivenClock& clock) : m_clock(clock) {}
    void Sleep(std::chrono::milliseconds duration) override {
        ++m_sleeps;
        m_clock.Advance(duration);
    }
    void Interrupt() override {}
    int Sleeps() const { return m_sleeps; }

  private:
    DrivenClock& m_clock;
    int m_sleeps = 0;
};

struct Launch {
    platform::TDateTime at;
    std::vector<std::string> arguments;
};

class DrivenLauncher final : public service::ConsoleLauncher {
  public:
    explicit DrivenLauncher(DrivenClock& clock) : m_clock(clock) {}

    // How long the next consoles run; the last entry holds for all later ones.
    void SetDurations(std::vector<std::chrono::milliseconds> durations) {
        m_durations = std::move(durations);
    }
    // Called as each console starts, before it runs: what it finds then.
    void OnStart(std::function<void()> hook) { m_onStart = std::move(hook); }
    const std::vector<Launch>& Launches() const { return m_launches; }
    int Released() const { return m_released; }

    std::unique_ptr<service::ConsoleProcess> Start(const std::vector<std::string>& arguments,
                                                   int& error) override {
        error = 0;
        if (m_onStart)
            m_onStart();
        m_launches.push_back({m_clock.Now(), arguments});
        const std::size_t i = std::min(m_launches.size() - 1, m_durations.size() - 1);
        return std::make_unique<Console>(
            *this, m_durations.empty() ? std::chrono::milliseconds(0) : m_durations[i]);
    }

  private:
    class Console final : public service::ConsoleProcess {
      public:
        Console(DrivenLauncher& owner, std::chrono::milliseconds runs)
            : m_owner(owner), m_left(runs) {}
        ~Console() override {
            if (m_left.count() > 0)
                ++m_owner.m_released;
        }
        bool WaitForEnd(std::chrono::milliseconds limit) override {
            const auto step = std::min(limit, m_left);
            m_left -= step;
            if (step.count() > 0)
                m_owner.m_clock.Advance(step);
            return m_left.count() == 0;
        }

      private:
        DrivenLauncher& m_owner;
        std::chrono::milliseconds m_left;
    };

    DrivenClock& m_clock;
    std::vector<std::chrono::milliseconds> m_durations;
    std::function<void()> m_onStart;
    std::vector<Launch> m_launches;
    int m_released = 0;
};

}  // namespace kelvane::test
