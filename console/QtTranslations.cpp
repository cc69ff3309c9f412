/*
 * Installs the window library's Russian catalogue from its translations folder into the
 * application, and fills in the expected file path first so the caller can name that file when
 * loading fails.
 */
#include "console/QtTranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

namespace kelvane::console {

bool LoadQtTranslations(QCoreApplication& app, QString& where) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString name = QStringLiteral("qtbase_ru");
    where = QDir(folder).filePath(name + QStringLiteral(".qm"));
    // Owned by the application, which asks it for every translated text.
    auto* translator = new QTranslator(&app);
    if (!translator->load(name, folder) || !QCoreApplication::installTranslator(translator)) {
        // Deleted at once on either failure rather than left as a child of the application until
        // it ends.
        delete translator;
        return false;
    }
    return true;
}

}  // namespace kelvane::console
