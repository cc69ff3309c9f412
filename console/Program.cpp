// Program start: the mode, the display, the state folder, the main window.
//
// Without DISPLAY and WAYLAND_DISPLAY an automatic start (the scheduler
// service starts the console so) runs on the offscreen platform; an
// interactive start has nobody to show its window to and says so. A platform
// chosen explicitly in QT_QPA_PLATFORM is left alone.
#include "console/Program.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "console/Tarchiv.h"
#include "platform/OleDateTime.h"
#include "platform/Registry.h"
#include "platform/StateFolder.h"

namespace kelvane::console {
namespace {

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
    }
}

}  // namespace

int RunKelvane(int argc, char** argv) {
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

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelvane"));
    QApplication::setApplicationVersion(QStringLiteral("2.3"));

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
