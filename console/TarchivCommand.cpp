// The external command runner as the window provides it: the runner itself
// (console/core/CommandRunner) knows no widgets; this host hands it the memo,
// the upper progress bar, the flags of the window and the message loop.
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "console/Tarchiv.h"
#include "console/core/CommandRunner.h"
#include "console/widgets/RadioGroup.h"

namespace kelvane::console {
namespace {

class TarchivRunnerHost final : public CommandRunnerHost {
  public:
    explicit TarchivRunnerHost(Tarchiv& window) : m_window(window) {}

    void AddOutputLine(const std::string& line) override { m_window.AddMemoLine(line); }

    void StepProgress() override {
        if (m_window.rg2->ItemIndex() == 1) {
            m_window.pbf->setValue(NextCommandProgress(m_window.pbf->value()));
        }
    }

    // A paint request; the processing of messages that follows in the same
    // pass paints it, so output that streams in does not repaint per chunk.
    void Repaint() override { m_window.update(); }

    void ProcessMessages() override { QCoreApplication::processEvents(); }

    bool IsCancelRequested() const override { return m_window.CancelRequested; }
    void ClearCancelRequested() override { m_window.CancelRequested = false; }
    void SetCommandRunning(bool running) override { m_window.CommandRunning = running; }
    void CommandOutputEnded() override { m_window.rgClick(); }

  private:
    Tarchiv& m_window;
};

}  // namespace

bool Tarchiv::RunCommand(const QString& commandLine) {
    TarchivRunnerHost host(*this);
    CommandRunner runner(host, [this](std::string_view text) { m_audit.WriteAudit(text); });
    return runner.RunCommand(commandLine.toStdString());
}

CommandOutcome Tarchiv::RunArguments(const std::vector<std::string>& arguments,
                                     const QString& shown) {
    TarchivRunnerHost host(*this);
    CommandRunner runner(host, [this](std::string_view text) { m_audit.WriteAudit(text); });
    return runner.RunArguments(arguments, shown.toStdString());
}

void Tarchiv::AddMemoLine(const std::string& line) {
    AddMemoLine(QString::fromStdString(line));
}

void Tarchiv::AddMemoLine(const QString& line) {
    Memo1->appendPlainText(line);
}

QStringList Tarchiv::MemoLines() const {
    QStringList lines;
    const QString text = Memo1->toPlainText();
    if (Memo1->document()->blockCount() == 1 && text.isEmpty()) {
        return lines;
    }
    return text.split(u'\n');
}

}  // namespace kelvane::console
