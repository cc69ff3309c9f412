// Start-up, the two modes and closing of the main window.
#include "console/Tarchiv.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

#include "console/TAboutBox.h"
#include "console/TForm3.h"
#include "console/core/ProgramFiles.h"
#include "console/core/SettingsKeys.h"
#include "console/widgets/Dialogs.h"
#include "platform/SystemVersion.h"
#include "zip/ZipWriter.h"

namespace kelvane::console {

Tarchiv::Tarchiv(TStartOptions options, QWidget* parent)
    : QMainWindow(parent),
      m_options(std::move(options)),
      m_dialogs(m_options.dialogs ? m_options.dialogs : std::make_shared<TQtDialogs>()),
      m_audit(*m_options.clock),
      m_homeFolder(m_options.homeFolder.empty() ? HomeFolderDefault() : m_options.homeFolder),
      // Read once: the window library has set the process locale by now.
      m_regional(m_options.regional ? *m_options.regional : RegionalSettingsFromLocale()) {
    setObjectName(QStringLiteral("archiv"));
    ZipWriter1 = std::make_unique<zip::TZipWriter>();
    ConnectZipWriter();
    m_audit.OnLinkRefused = [this](const std::string& fileName) { AuditLinkRefused(fileName); };
    ScheduledFailureMessage = [this](const QString& title, const QString& text) {
        if (QSystemTrayIcon::isSystemTrayAvailable() && RxTrayIcon1->isVisible()) {
            RxTrayIcon1->showMessage(title, text, QSystemTrayIcon::Critical);
        }
    };
    CreateControls();
    ConnectHandlers();
    FormCreate();
    AboutBox = new TAboutBox(this);
    Form3 = new TForm3(*m_dialogs, this);
}

Tarchiv::~Tarchiv() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

void Tarchiv::Guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& error) {
        ReportError(QString::fromUtf8(error.what()));
    }
}

void Tarchiv::ReportError(const QString& text) {
    if (Interactive) {
        m_dialogs->ShowError(this, text);
    } else {
        // Nobody is there to press a button; the message goes where a service
        // or a terminal keeps it.
        std::fprintf(stderr, "kelvane: %s\n", text.toUtf8().constData());
    }
}

QString Tarchiv::AuditLinkRefusedText(const std::string& fileName) {
    return QStringLiteral("Журнал аудита ") + QString::fromStdString(fileName) +
           QStringLiteral(" - символическая ссылка: запись в него отклонена");
}

void Tarchiv::AuditLinkRefused(const std::string& fileName) {
    if (m_runActive) {
        m_auditLinkRefusedInRun = fileName;
    }
    if (m_auditLinkTold != fileName) {
        m_auditLinkTold = fileName;
        std::fprintf(stderr, "kelvane: %s\n", AuditLinkRefusedText(fileName).toUtf8().constData());
    }
}

void Tarchiv::SetApplicationTitle(const QString& title) {
    m_applicationTitle = title;
    if (RxTrayIcon1) {
        RxTrayIcon1->setToolTip(title);
    }
    m_dialogs->SetCaption(title);
    ShowWindowTitle();
}

void Tarchiv::ShowWindowTitle() {
    setWindowTitle(m_runActive ? m_applicationTitle : QStringLiteral("Настройки"));
}

void Tarchiv::FormCreate() {
    // Help is the program's own window on the HTML file beside the program (or
    // in the data folder of an installed program);
    // the help request hook is our application-wide event filter.
    Interactive = m_options.arguments.isEmpty() || m_options.arguments.front().isEmpty();
    qApp->installEventFilter(this);
    HelpFileName = QString::fromStdString(HelpFilePath(m_options.programPath).string());
    m_settingsRegistry = std::make_unique<platform::TRegistry>(m_options.hivePath);
    m_settingsRegistry->SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
    HelpContext = 1000;
    ToolButton5Click();
    LoadSettings();
    m_audit.WriteAudit("Запуск программы");
    const bool ntFamily = platform::SystemVersionText().find("NT") != std::string::npos;
    nt->setVisible(ntFamily);
    cb3->setVisible(ntFamily);
    nt1->setVisible(ntFamily);
    if (ntFamily) {
        t1->start();
    }
}

void Tarchiv::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
}

void Tarchiv::FormShow() {
    try {
        LoadSettings();
        ShowPage(0);
        if (!Interactive) {
            m_audit.WriteAudit("Автоматический режим");
            TakeMissedRun();
            ToolButton3Click();
            m_exitCode = ExitCodeOf(m_lastRunOutcome);
            m_terminateRequested = true;
            QCoreApplication::exit(m_exitCode);
            return;
        }
    } catch (const std::exception& error) {
        ReportError(QString::fromUtf8(error.what()));
        if (!Interactive) {
            m_exitCode = 1;
            m_terminateRequested = true;
            QCoreApplication::exit(m_exitCode);
            return;
        }
    }
    HelpContext = 1000;
    // The window's schedule starts now; a missed time is made up once the
    // window is on screen. The service panel is asked first: a running
    // service makes the time up itself, and the panel's first poll is a
    // second away.
    QTimer::singleShot(0, this, [this] {
        Guarded([this] {
            if (t1->isActive()) {
                t1Timer();
            }
            CheckMissedRun();
        });
    });
}

void Tarchiv::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
    // Closing the main window ends the program, also when it was hidden in the
    // notification area, where no "last window" is left to close.
    QCoreApplication::exit(0);
}

bool Tarchiv::FormCloseQuery() {
    // A store that cannot be written must not keep the operator from leaving:
    // the error is reported and the question still asked.
    Guarded([this] { SaveSettings(); });
    return m_dialogs->AskYesNo(this, QStringLiteral("Согласны ?"),
                               QStringLiteral("Завершение работы программы"));
}

void Tarchiv::FormClose() {
    m_audit.WriteAudit("Завершение работы программы");
}

void Tarchiv::ToolButton18Click() {
    CancelRequested = true;
    close();
}

void Tarchiv::N4Click() {
    close();
}

}  // namespace kelvane::console
