// Program start: the mode, the display, the state folder, the main window.
//
// A first argument of -h, --help or --version prints the usage or the version
// and ends before anything is touched, as Linux programs do; every other first
// argument starts automatic mode, as the system has it (the service passes
// "/:a").
//
// Without DISPLAY and WAYLAND_DISPLAY an automatic start (the scheduler
// service starts the console so) runs on the offscreen platform; an
// interactive start has nobody to show its window to and says so. A platform
// chosen explicitly in QT_QPA_PLATFORM is left alone. Without XDG_RUNTIME_DIR
// (a service, cron, su) the console brings a private runtime folder of its own
// (platform/RuntimeFolder.h), so the window library does not complain of it
// on every start.
//
// Qt's own Russian texts are loaded for the standard buttons and dialogs; an
// interactive start says on standard error when they are missing.
#include "console/Program.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "console/QtTranslations.h"
#include "console/Tarchiv.h"
#include "platform/EventLog.h"
#include "platform/OleDateTime.h"
#include "platform/Registry.h"
#include "platform/RuntimeFolder.h"
#include "platform/StateFolder.h"

namespace kelvane::console {
namespace {

constexpr const char* kVersion = KELVANE_VERSION;

constexpr const char* kUsage =
    "Usage: kelvane                open the console window (interactive mode)\n"
    "       kelvane /:A [PASSWORD] make one backup with the saved settings and\n"
    "                              exit (automatic mode)\n"
    "       kelvane -h | --help    show this help\n"
    "       kelvane --version      show the version\n"
    "\n"
    "Interactive mode needs a display (DISPLAY or WAYLAND_DISPLAY). Automatic\n"
    "mode needs none: without one it runs on Qt's offscreen platform, as when the\n"
    "scheduler service kelvanesched starts \"kelvane /:a\". Any first argument\n"
    "other than -h, --help and --version starts automatic mode; the second is\n"
    "the archive password, used only when \"Запросить пароль\" is ticked.\n"
    "\n"
    "The settings (the hive machine.reg) live in the state folder: $KELVANE_HOME\n"
    "when set, else /var/lib/kelvane for root, else\n"
    "${XDG_STATE_HOME:-$HOME/.local/state}/kelvane.\n"
    "\n"
    "Exit codes of automatic mode: 0 the backup was made; 1 it failed; 4 it was\n"
    "refused (no target folder, no folder in any group, a backup already running,\n"
    "or the archive is one volume of a multi-volume set); 5 it was cancelled; 6 it\n"
    "was made, but some files or folders could not be read, or members of the\n"
    "damaged archive it updated could not be found (the run log and the audit log\n"
    "say which). In either mode: 2 the state folder or the settings hive cannot\n"
    "be used; 3 interactive mode has no display.\n";

bool HasEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

std::filesystem::path RunningProgram(const char* argv0) {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        path = std::filesystem::absolute(argv0, error);
    }
    return path;
}

void Fail(bool interactive, const QString& text) {
    std::fprintf(stderr, "kelvane: %s\n", text.toUtf8().constData());
    if (interactive && QApplication::instance()) {
        QMessageBox::critical(nullptr, QStringLiteral("Архивация"), text);
    } else if (!interactive) {
        // An unattended start refused before any run: said where a failed
        // run is said, in the event log (syslog at least, when the state
        // folder is what failed).
        platform::EventLog(Tarchiv::kEventSource)
            .Report(platform::EventType::Error, 0, 0, text.toStdString());
    }
}

// The usage or the version for -h, --help and --version; false for any
// other start.
bool AnswersInformation(int argc, char** argv) {
    if (argc < 2) {
        return false;
    }
    const char* first = argv[1];
    if (std::strcmp(first, "-h") == 0 || std::strcmp(first, "--help") == 0) {
        std::fputs(kUsage, stdout);
        return true;
    }
    if (std::strcmp(first, "--version") == 0) {
        std::printf("kelvane %s\n", kVersion);
        return true;
    }
    return false;
}

// Must run before the window library starts: it reads the variable then.
void ProvideRuntimeFolder() {
    if (HasEnv("XDG_RUNTIME_DIR")) {
        return;
    }
    try {
        const std::filesystem::path folder =
            platform::PrivateRuntimeFolder(platform::StateFolder());
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    } catch (const platform::RuntimeFolderError& error) {
        std::fprintf(stderr, "kelvane: %s\n", error.what());
    } catch (const platform::StateFolderError&) {
        // Said where the settings hive is looked for, which then ends the start.
    }
}

}  // namespace

int RunKelvane(int argc, char** argv) {
    if (AnswersInformation(argc, argv)) {
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const bool automatic = argc > 1 && argv[1][0] != '\0';
    const bool display = HasEnv("DISPLAY") || HasEnv("WAYLAND_DISPLAY");
    if (!display && !HasEnv("QT_QPA_PLATFORM")) {
        if (!automatic) {
            std::fprintf(stderr,
                         "kelvane: no display (DISPLAY and WAYLAND_DISPLAY are not set); the "
                         "interactive console needs one. Start \"kelvane /:A\" for one backup "
                         "without a window.\n");
            return 3;
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    // Taken before the window library strips the options it knows from argv:
    // a password such as "-reverse" belongs to the backup, not to the library.
    TStartOptions options;
    for (int i = 1; i < argc; ++i) {
        options.arguments << QString::fromLocal8Bit(argv[i]);
    }

    ProvideRuntimeFolder();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelvane"));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    if (QString catalogue; !LoadQtTranslations(app, catalogue) && !automatic) {
        std::fprintf(stderr,
                     "kelvane: the window library's Russian texts (%s) are missing; standard "
                     "buttons and dialogs stay in English (Debian package "
                     "qt6-translations-l10n)\n",
                     catalogue.toUtf8().constData());
    }

    options.programPath = RunningProgram(argv[0]);
    const platform::SystemClock clock;
    options.clock = &clock;
    try {
        options.hivePath = platform::HivePath();
    } catch (const std::exception& error) {
        Fail(!automatic,
             QStringLiteral("Папка состояния недоступна: ") + QString::fromUtf8(error.what()));
        return 2;
    }

    std::unique_ptr<Tarchiv> window;
    try {
        window = std::make_unique<Tarchiv>(std::move(options));
    } catch (const std::exception& error) {
        Fail(!automatic,
             QStringLiteral("Настройки недоступны: ") + QString::fromUtf8(error.what()));
        return 2;
    }
    window->show();
    if (window->TerminateRequested()) {
        return window->ExitCode();
    }
    const int code = QApplication::exec();
    return window->TerminateRequested() ? window->ExitCode() : code;
}

}  // namespace kelvane::console
