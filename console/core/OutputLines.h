// A command's output cut into lines as it arrives in reads of any size.
//
// A line ends at CR, at LF, or at CR LF, which ends one line, not two: Linux
// programs end their lines with LF alone, and output with CR LF reads as it
// does on Windows. A CR at the end of one read followed by an LF at the start
// of the next is still one line end, so the splitter remembers whether the
// last byte it saw was a CR. A bare CR keeps its meaning of "line done" too:
// archivers that redraw a progress figure with CR give one line per figure.
// Every other byte is kept; the finished line is decoded as UTF-8 where its
// bytes are valid UTF-8 and as Windows-1251 elsewhere.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace kelvane::console {

class OutputLines {
  public:
    // Receives each line, decoded, without its line end; `ended` is false
    // only for the last line, which the output left without an end.
    using LineSink = std::function<void(const std::string& line, bool ended)>;

    explicit OutputLines(LineSink sink) : m_sink(std::move(sink)) {}

    // Takes the next bytes of the output; calls the sink once per line ended
    // in them.
    void Take(const char* bytes, std::size_t count);

    // The output has ended: what is left is the last line, handed on also
    // when it is empty (the memo shows that the command's output is over).
    void Finish();

  private:
    void HandOn(bool ended);

    LineSink m_sink;
    std::string m_line;      // raw bytes of the line being collected
    bool m_afterCr = false;  // the last byte taken was a CR
};

}  // namespace kelvane::console
