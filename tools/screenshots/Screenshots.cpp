// Photographs the console's main window, its pages, the About box, the help
// window, a question and the folder browser, on the display it is given (tools/screenshots.sh
// starts it under xvfb-run with a prepared state folder), so the pictures of the README show the
// program as it is.
//
//   kelvane_screenshots CONSOLE_PROGRAM HIVE OUTPUT_FOLDER
#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "console/QtTranslations.h"
#include "console/TAboutBox.h"
#include "console/Tarchiv.h"
#include "console/widgets/Dialogs.h"
#include "platform/OleDateTime.h"

namespace {

void Settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

bool Save(QWidget* widget, const QString& file) {
    Settle();
    const bool saved = widget->grab().save(file, "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", file.toUtf8().constData());
    return saved;
}

// Photographs the next modal dialog once it is up, then closes it.
void SaveWhenShown(const QString& file, bool& ok) {
    QTimer::singleShot(300, [file, &ok] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ok = Save(dialog, file) && ok;
            dialog->reject();
        } else {
            std::printf("FAILED %s: no dialog\n", file.toUtf8().constData());
            ok = false;
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kelvane_screenshots CONSOLE_PROGRAM HIVE OUTPUT_FOLDER\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[3]);
    QString catalogue;
    if (!kelvane::console::LoadQtTranslations(app, catalogue)) {
        std::fprintf(stderr, "missing %s\n", catalogue.toUtf8().constData());
        return 1;
    }

    using namespace kelvane;
    const platform::SystemClock clock;
    console::TStartOptions options;
    options.programPath = argv[1];
    options.hivePath = argv[2];
    options.clock = &clock;
    options.homeFolder = "/home/op/";
    console::Tarchiv window(std::move(options));
    window.resize(640, 615);
    window.show();
    Settle();
    window.t1Timer();  // the service panel's captions, without waiting a second

    bool ok = Save(&window, out + "/files-page.png");
    window.N7Click();
    // The band under the columns shows where things stand; its page of the
    // commands around a run gets a picture of its own.
    window.SettingsBand->setCurrentIndex(2);
    ok = Save(&window, out + "/settings-page.png") && ok;
    window.SettingsBand->setCurrentIndex(1);
    ok = Save(&window, out + "/settings-commands.png") && ok;
    window.SettingsBand->setCurrentIndex(0);
    window.N6Click();

    window.N14Click();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("HelpWindow") && top->isVisible()) {
            ok = Save(top, out + "/help.png") && ok;
            top->close();
        }
    }

    // The About box is modal: photograph it once it is up, then close it.
    QTimer::singleShot(300, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QLatin1String("AboutBox") && top->isVisible()) {
                ok = Save(top, out + "/about.png") && ok;
                static_cast<QDialog*>(top)->accept();
            }
        }
    });
    window.ToolButton16Click();

    // The question of closing and the folder browser, as the window asks them.
    console::TQtDialogs dialogs;
    dialogs.SetCaption(window.ApplicationTitle());
    SaveWhenShown(out + "/question.png", ok);
    dialogs.AskYesNo(&window, QStringLiteral("Согласны ?"),
                     QStringLiteral("Завершение работы программы"));
    SaveWhenShown(out + "/folder-dialog.png", ok);
    dialogs.ChooseFolder(&window, QStringLiteral("Введите имя каталога"), QStringLiteral("/usr"));
    return ok ? 0 : 1;
}
