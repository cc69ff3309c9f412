// The progress line on a terminal: drawn over itself with a carriage return,
// at most ten times a second however often the writer reports, and taken
// away before anything else is written to the terminal (a message, the
// count at the end), so no text lands in the middle of it. The clock and
// the stream come from outside, so tests drive it without a terminal.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>

#include "zip/tools/kelvane-zip/ProgressLine.h"

namespace kelvane::zip::tool {

class TTerminalProgress {
  public:
    // Seconds on a clock that never goes back.
    using TClock = std::function<double()>;

    // The least time between two drawings: ten a second at most.
    static constexpr double kInterval = 0.1;

    // `width`: the terminal's columns, 0 when unknown; the line keeps
    // clear of the last column, where some terminals wrap.
    TTerminalProgress(std::ostream& out, TClock clock, std::size_t width);

    // The figures of now; drawn unless the last drawing is too recent.
    // `seconds` of the figures is filled in from the clock.
    void Update(TProgressFigures figures);
    // Takes the line away (carriage return, clear to the end of the line);
    // the next Update draws it again.
    void Clear();
    int Drawings() const { return m_drawings; }

  private:
    std::ostream& m_out;
    TClock m_clock;
    std::size_t m_width;
    double m_start;
    double m_lastDrawing = 0;
    int m_drawings = 0;
    bool m_shown = false;
};

}  // namespace kelvane::zip::tool
