#include "zip/tools/kelvane-zip/TerminalProgress.h"

#include <utility>

namespace kelvane::zip::tool {
namespace {

// Back to the start of the line, and everything from there to its end away.
constexpr const char* kClearLine = "\r\x1b[K";

}  // namespace

TTerminalProgress::TTerminalProgress(std::ostream& out, TClock clock, std::size_t width)
    : m_out(out),
      m_clock(std::move(clock)),
      m_width(width > 1 ? width - 1 : 0),
      m_start(m_clock()) {}

void TTerminalProgress::Update(TProgressFigures figures) {
    const double now = m_clock();
    if (m_drawings > 0 && now - m_lastDrawing < kInterval)
        return;
    figures.seconds = now - m_start;
    m_out << kClearLine << FormatProgressLine(figures, m_width) << std::flush;
    m_lastDrawing = now;
    ++m_drawings;
    m_shown = true;
}

void TTerminalProgress::Clear() {
    if (!m_shown)
        return;
    m_out << kClearLine << std::flush;
    m_shown = false;
}

}  // namespace kelvane::zip::tool
