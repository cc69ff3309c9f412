// The console's main window. It owns every piece of console state: the
// controls, the flags of a run, the target folder, the list counts, the
// settings registry and the audit log. Its member functions live in one source
// file per concern (Tarchiv*.cpp); the widget-free work is in console/core.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/core/AuditLog.h"
#include "console/core/CommandRunner.h"
#include "console/core/RegionalSettings.h"
#include "console/core/SettingsKeys.h"
#include "platform/OleDateTime.h"
#include "platform/Registry.h"
#include "service/core/RunStatus.h"
#include "service/core/ScheduleRule.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSystemTrayIcon;
class QTabWidget;
class QTextBrowser;
class QTimer;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace kelvane::zip {
class TZipWriter;
}

namespace kelvane::console {

class TAboutBox;
class TCheckListBox;
class TDateTimePicker;
class TDialogs;
class TFolderEdit;
class TForm3;
class TRadioGroup;
class TSortedListBox;

// What the program start hands the window.
struct TStartOptions {
    QStringList arguments;              // command-line arguments after the program name
    std::filesystem::path programPath;  // full path of the running program file
    std::filesystem::path hivePath;     // the settings hive
    const platform::Clock* clock = nullptr;
    std::shared_ptr<TDialogs> dialogs;  // the window library's dialogs when empty
    std::string homeFolder;             // the default target folder; HomeFolderDefault() when empty
    // Date-time texts of archive names; the process locale's when empty.
    std::optional<RegionalSettings> regional;
};

class Tarchiv : public QMainWindow {
    Q_OBJECT
  public:
    explicit Tarchiv(TStartOptions options, QWidget* parent = nullptr);
    ~Tarchiv() override;

    // Settings store
    // How a general value of the store reaches its control and comes back.
    struct Binding {
        std::function<void(const SettingValue&)> set;
        std::function<SettingValue()> get;
    };
    void LoadSettings();
    void SaveSettings();

    // Start-up and closing
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    // True once an automatic start has run its backup and ended the application.
    bool TerminateRequested() const { return m_terminateRequested; }
    int ExitCode() const { return m_exitCode; }

    // Page switching; from code nothing is saved.
    void ShowPage(int index);

    // Handlers, by the control and event that call them.
    void pcChange();
    void bswClick();
    void ToolButton3Click();
    void abrtbClick();
    void e_pfxChange();
    void rgClick();
    void cbaClick();
    void e_logDblClick();
    void ToolButton4Click();
    void ToolButton11Click();
    void ToolButton13Click();
    void ToolButton5Click();
    void cbgChange();
    void tbaClick();
    void tbdClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void DEChange();
    void e_runDblClick();
    void lepDblClick();
    void rg3Click();
    void bnoClick(QObject* sender);
    void dtpChange();
    void Timer1Timer();
    void ntClick();
    void nt1Click();
    void t1Timer();
    void ToolButton16Click();
    void ToolButton18Click();
    void N4Click();
    void N6Click();
    void N7Click();
    void N12Click();
    void N13Click();
    void N14Click();
    // "Восстановить из архива": the restore dialog over the target folder's
    // archives; refused while a backup run is active.
    void RestoreClick();
    // "Показать, что будет удалено": the archives a run now would remove
    // under the limits shown, in a message; nothing is removed.
    void RetentionPreviewClick();
    void ApplicationEvents1Minimize();
    bool ApplicationEvents2Message(QObject* receiver, QEvent* event);
    void RxTrayIcon1DblClick();

    // The external command runner: runs one command line hidden, its output
    // into the memo; false when the command could not be started.
    bool RunCommand(const QString& commandLine);
    // The same for arguments already apart, telling how the command ended;
    // `shown` is its text for the memo's neighbours and the audit log.
    CommandOutcome RunArguments(const std::vector<std::string>& arguments, const QString& shown);
    // Memo1 as lines: one added at the end, and all of them as the run log
    // takes them.
    void AddMemoLine(const std::string& line);
    void AddMemoLine(const QString& line);
    QStringList MemoLines() const;

    // The zip component's handlers during a built-in run.
    void ZipWriter1FilePercentDone(int percent);
    void ZipWriter1TotalPercentDone(int percent);

    // How the last backup run ended; an automatic start ends with its code.
    // Incomplete: the archive was made, but some files or folders could not
    // be read and are not in it.
    enum class TRunOutcome { Succeeded, Failed, Refused, Cancelled, Incomplete };
    TRunOutcome LastRunOutcome() const { return m_lastRunOutcome; }
    bool RunActive() const { return m_runActive; }
    // The exit code of an automatic start whose run ended so.
    static int ExitCodeOf(TRunOutcome outcome);
    // The same as the run status stores it.
    static service::RunResult ResultOf(TRunOutcome outcome);

    // The console's name in the system's event log.
    static constexpr const char* kEventSource = "Kelvane";

    // Opens the help window at the topic (1000 is the start of the help file).
    void ShowHelp(int context);

    // Controls, named as the handlers use them.
    QToolBar* ToolBar2 = nullptr;
    QToolButton* ToolButton4 = nullptr;
    QToolButton* ToolButton11 = nullptr;
    QToolButton* ToolButton13 = nullptr;
    QToolButton* ToolButton12 = nullptr;
    QToolButton* ToolButton3 = nullptr;
    QToolButton* abrtb = nullptr;
    QToolButton* RestoreButton = nullptr;
    QToolButton* ToolButton5 = nullptr;
    QComboBox* cbg = nullptr;
    QToolButton* ToolButton16 = nullptr;
    QToolButton* ToolButton17 = nullptr;
    QToolButton* ToolButton18 = nullptr;
    QTabWidget* pc = nullptr;
    QWidget* _files = nullptr;
    QWidget* _tunes = nullptr;
    // page "Файлы"
    TFolderEdit* DE = nullptr;
    QListWidget* lb = nullptr;
    QToolButton* ToolButton1 = nullptr;
    QToolButton* ToolButton2 = nullptr;
    QToolButton* ToolButton6 = nullptr;
    QToolButton* tba = nullptr;
    QToolButton* tbd = nullptr;
    TSortedListBox* List = nullptr;
    TFolderEdit* deh = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QAction* N12 = nullptr;
    QAction* N13 = nullptr;
    QFrame* ppb = nullptr;
    QProgressBar* pbf = nullptr;
    QProgressBar* pb = nullptr;
    // page "Настройки"
    TRadioGroup* rg2 = nullptr;
    TRadioGroup* rg1 = nullptr;
    QCheckBox* cb = nullptr;
    QComboBox* cbe = nullptr;            // CRYPTMODE: 0 the traditional cipher, 1 AES-256
    QCheckBox* cbv = nullptr;            // the archive test after a run
    QTabWidget* SettingsBand = nullptr;  // the band under the columns
    QWidget* RetentionBox = nullptr;     // "Хранение архивов"
    QSpinBox* KeepCountEdit = nullptr;   // KEEPCOUNT; 0 shows "все"
    QSpinBox* KeepDaysEdit = nullptr;    // KEEPDAYS; 0 shows "никогда"
    QPushButton* RetentionPreviewButton = nullptr;
    QLineEdit* PreCommandEdit = nullptr;   // PRE_BAT
    QLineEdit* FailCommandEdit = nullptr;  // FAIL_BAT
    QLabel* LastRunLabel = nullptr;        // "Состояние": the last backup
    QLabel* LastArchiveLabel = nullptr;
    QLabel* NextRunLabel = nullptr;
    QCheckBox* cbc = nullptr;  // CATCHUP
    QPushButton* bsw = nullptr;
    QLineEdit* e_pfx = nullptr;
    QLabel* lfname = nullptr;
    QLineEdit* e_run = nullptr;
    QLineEdit* e_arch = nullptr;
    QLineEdit* e_opt = nullptr;
    QLineEdit* lex = nullptr;
    QLineEdit* lep = nullptr;
    QCheckBox* cba = nullptr;
    QLineEdit* e_log = nullptr;
    TRadioGroup* rg3 = nullptr;
    QFrame* p = nullptr;
    QLabel* Label3 = nullptr;
    TDateTimePicker* dtp = nullptr;
    TCheckListBox* cb1 = nullptr;
    TCheckListBox* cb2 = nullptr;
    QPushButton* bno = nullptr;
    QPushButton* ball = nullptr;
    QCheckBox* cb3 = nullptr;
    QPushButton* nt1 = nullptr;
    QPushButton* nt = nullptr;
    // components without a place on screen
    QSystemTrayIcon* RxTrayIcon1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;
    QAction* N3 = nullptr;
    QAction* N4 = nullptr;
    QTimer* t1 = nullptr;
    QTimer* Timer1 = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* N5 = nullptr;
    QAction* N6 = nullptr;
    QAction* N7 = nullptr;
    QAction* RestoreItem = nullptr;
    QAction* N8 = nullptr;
    QAction* N9 = nullptr;
    QMenu* N10 = nullptr;
    QAction* N11 = nullptr;
    QAction* N14 = nullptr;
    // the open-file dialog od: its filter, starting folder and file name
    QString odFilter = QStringLiteral("Программы|*");
    QString odInitialDir;
    QString odFileName;

    TAboutBox* AboutBox = nullptr;
    TForm3* Form3 = nullptr;
    // The zip component; lives as long as the window.
    std::unique_ptr<zip::TZipWriter> ZipWriter1;

    // Console state
    QString TargetFolder;
    std::int32_t FolderCount = 0;
    std::int32_t MaskCount = 0;
    bool Interactive = true;
    bool CancelRequested = false;
    bool CommandRunning = false;

    platform::TRegistry& SettingsRegistry() { return *m_settingsRegistry; }
    TAuditLog& Audit() { return m_audit; }
    QString HelpFileName;
    int HelpContext = 1000;
    // The application's title (the task bar's text on Windows): the tool tip
    // of the notification icon, the caption of messages, and the window's
    // title while a run is active.
    void SetApplicationTitle(const QString& title);
    QString ApplicationTitle() const { return m_applicationTitle; }
    TDialogs& Dialogs() { return *m_dialogs; }
    const platform::Clock& Clock() const { return *m_options.clock; }
    const RegionalSettings& Regional() const { return m_regional; }

    // The service panel's requests to the service manager.
    void StartServiceByName(const QString& name);
    void StopServiceByName(const QString& name);
    // What a due check of the console's schedule runs: the backup run
    // (ToolButton3Click) unless a test puts its own probe here.
    std::function<void()> ScheduledRun;
    // Once when the window's schedule starts: a scheduled time missed since
    // the last scheduled run is made up by one run, when "Выполнить
    // пропущенный запуск" is ticked and the service does not carry the
    // schedule.
    void CheckMissedRun();
    // The notice of a failed run the schedule started in the window: a
    // message of the notification icon, when there is a notification area.
    // Tests put a probe here.
    std::function<void(const QString& title, const QString& text)> ScheduledFailureMessage;
    // The status band's lines: the last backup as last read from the store,
    // the next time from the schedule shown. Reads nothing, so the controls
    // may call it while a load has the store open.
    void ShowRunStatus();
    // Reads the last backup from the store again, then shows it.
    void ReadRunStatus();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateControls();  // window layout
    void CreateFilesPage();
    void CreateTunesPage();
    void CreateSettingsBand(QWidget* content, QVBoxLayout* rows);
    void CreateMenusAndTray();
    void ConnectHandlers();
    std::vector<std::pair<std::string_view, Binding>> SettingBindings();
    void LoadGroupLists(int group);
    void SaveGroupLists(int group);
    void LoadFlags();
    void SaveFlags();
    void ReportError(const QString& text);
    // The window's own title, "Настройки", or the application title during a run.
    void ShowWindowTitle();
    // The audit log refused a line because its name is a symbolic link: said
    // on standard error once per name, and in the memo (so the run log) of
    // each run in which it happened.
    void AuditLinkRefused(const std::string& fileName);
    static QString AuditLinkRefusedText(const std::string& fileName);
    // The open dialog od for one of the edit boxes that take a file name.
    void ChooseFileFor(QLineEdit* edit, const QString& filter);
    // Runs a handler; an exception that escapes it is reported, as the window
    // library's default error report would.
    void Guarded(const std::function<void()>& fn);
    // The backup run's parts (TarchivBackup.cpp).
    class TBackupRun;
    void ConnectZipWriter();
    void RunExternal(TBackupRun& run);
    void RunBuiltIn(TBackupRun& run);
    void RunScript(TBackupRun& run, const QString& scriptLine);
    // PRE_BAT: false when it failed or was cancelled, which ends the run.
    bool RunPreCommand(TBackupRun& run);
    // The run's outcome into the store (service/core/RunStatus.h) and the band.
    void RecordLastBackup(const TBackupRun& run);
    // A failed or refused run: the event, FAIL_BAT, the notification message
    // (TarchivFailureNotice.cpp).
    void NotifyFailure(const TBackupRun& run);
    // The schedule's controls as the rule takes them.
    service::ScheduleSettings ScheduleFromControls() const;
    // The service carries out the schedule while its panel shows it running.
    bool ServiceCarriesSchedule() const;
    // One run the schedule starts, remembered in LASTRUN, asking nothing.
    void RunScheduled();
    // An automatic start the service launched to make up a missed time: the
    // time, taken out of the store (MISSEDRUN) and named in the audit log.
    void TakeMissedRun();
    // Runs fn on the store's settings root key, closed again afterwards.
    void WithSettingsRoot(const std::function<void(platform::TRegistry&)>& fn);
    // The archive test after a built-in run, and the repair of damaged
    // members from their files (TarchivVerify.cpp). `entries` is the run's
    // list of folders and masks, for the repeated update.
    struct TArchiveCheckOutcome {
        int tested = 0;
        int damaged = 0;  // still damaged after the repair
        int repaired = 0;
        bool failed = false;
        bool cancelled = false;
        QString summary;  // the line the memo and the audit log got
    };
    TArchiveCheckOutcome CheckArchive(const std::string& zipName,
                                      const std::vector<std::string>& entries);
    // How the run ends, by the flags its parts set.
    TRunOutcome OutcomeOf(const TBackupRun& run) const;
    // Retention after a successful run (TarchivRetention.cpp): the old
    // archives the limits shown let go are removed from the folder of
    // `baseName` (the run's target folder and archive name), each told in the
    // audit log, the count in the memo.
    void RemoveOldArchives(const QString& baseName);
    void FinishRun(TBackupRun& run);
    // The text of DE followed by the name the pattern gives now.
    QString ArchiveBaseName() const;
    // The memo's lines in Windows-1251, each ended by CR LF, replacing the file.
    bool WriteRunLog(const QString& fileName, QString& error) const;

    TStartOptions m_options;
    std::shared_ptr<TDialogs> m_dialogs;
    std::unique_ptr<platform::TRegistry> m_settingsRegistry;
    TAuditLog m_audit;
    std::string m_homeFolder;
    RegionalSettings m_regional;
    QString m_applicationTitle;
    QPointer<QTextBrowser> m_helpWindow;
    bool m_shownOnce = false;
    bool m_terminateRequested = false;
    int m_exitCode = 0;
    bool m_runActive = false;
    bool m_cancelSeen = false;            // the cancel button was pressed during this run
    std::string m_auditLinkTold;          // the audit file name last said to be a link
    std::string m_auditLinkRefusedInRun;  // the audit file refused as a link during this run
    TRunOutcome m_lastRunOutcome = TRunOutcome::Succeeded;
    bool m_scheduledRunActive = false;  // the run now active was started by the schedule
    std::optional<service::LastBackup> m_lastBackup;
};

}  // namespace kelvane::console
