/*
 * Splits raw output bytes into lines, keeping the partial line and whether the last byte was a CR
 * between calls to Take.
 */
#include "console/core/OutputLines.h"

#include "platform/CodePage.h"

namespace kelvane::console {

void OutputLines::Take(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        // An LF right after a CR is skipped, even when the CR came in the previous Take, so CR LF
        // ends only one line.
        const bool lfOfCrLf = c == '\n' && m_afterCr;
        m_afterCr = c == '\r';
        if (lfOfCrLf) {
            continue;
        }
        if (c == '\r' || c == '\n') {
            HandOn(true);
        } else {
            m_line += c;
        }
    }
}

void OutputLines::Finish() {
    HandOn(false);
    m_afterCr = false;
}

void OutputLines::HandOn(bool ended) {
    const std::string line = DecodeUtf8Or1251(m_line);
    m_line.clear();
    m_sink(line, ended);
}

}  // namespace kelvane::console
