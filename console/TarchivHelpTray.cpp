// Help, the About box, the page and memo menu items, minimising to the
// notification area and back.
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include "console/TAboutBox.h"
#include "console/Tarchiv.h"
#include "console/widgets/Dialogs.h"

namespace kelvane::console {

void Tarchiv::ShowHelp(int context) {
    // Topic 1000 is the start of the help file; the file has no other topics.
    static_cast<void>(context);
    QString file = HelpFileName;
#ifdef KELVANE_HELP_SOURCE_DIR
    // A program run from its build folder finds the help in the source tree.
    if (!QFileInfo::exists(file)) {
        file = QStringLiteral(KELVANE_HELP_SOURCE_DIR "/kelvane.html");
    }
#endif
    if (!QFileInfo::exists(file)) {
        ReportError(QStringLiteral("Файл справки не найден: ") + HelpFileName);
        return;
    }
    if (!m_helpWindow) {
        m_helpWindow = new QTextBrowser;
        m_helpWindow->setObjectName(QStringLiteral("HelpWindow"));
        m_helpWindow->setAttribute(Qt::WA_DeleteOnClose);
        m_helpWindow->setWindowTitle(QStringLiteral("Справка"));
        m_helpWindow->setOpenExternalLinks(true);
        m_helpWindow->resize(640, 520);
    }
    m_helpWindow->setSource(QUrl::fromLocalFile(file));
    m_helpWindow->show();
    m_helpWindow->raise();
    m_helpWindow->activateWindow();
}

void Tarchiv::N14Click() {
    ShowHelp(1000);
}

bool Tarchiv::ApplicationEvents2Message(QObject* receiver, QEvent* event) {
    static_cast<void>(receiver);
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        ShowHelp(HelpContext);
        return true;
    }
    return false;
}

bool Tarchiv::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == e_run) {
            e_runDblClick();
        } else if (watched == lep) {
            lepDblClick();
        } else if (watched == PreCommandEdit || watched == FailCommandEdit) {
            ChooseFileFor(static_cast<QLineEdit*>(watched), QStringLiteral("Скрипты|*.sh"));
        } else if (watched == e_log) {
            e_logDblClick();
        }
    }
    return ApplicationEvents2Message(watched, event) || QMainWindow::eventFilter(watched, event);
}

void Tarchiv::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        ApplicationEvents1Minimize();
    }
}

void Tarchiv::ApplicationEvents1Minimize() {
    // Without a notification area a hidden window could not be brought back:
    // it then stays minimised on the task bar.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        QTimer::singleShot(0, this, &QWidget::hide);
    }
}

void Tarchiv::RxTrayIcon1DblClick() {
    showNormal();
    raise();
    activateWindow();
}

void Tarchiv::ToolButton16Click() {
    AboutBox->exec();
}

void Tarchiv::N6Click() {
    ShowPage(0);
}

void Tarchiv::N7Click() {
    ShowPage(1);
}

void Tarchiv::N12Click() {
    Memo1->clear();
}

void Tarchiv::N13Click() {
    Memo1->hide();
}

}  // namespace kelvane::console
