#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zr {

bool LoadQtTranslations() {
    // One translator for the application's life: a second call finds it installed.
    static QTranslator* const translator = [] {
        auto* loaded = new QTranslator(QCoreApplication::instance());
        const QLocale french(QLocale::French, QLocale::France);
        const auto loadFrom = [&](const QString& folder) {
            return loaded->load(french, QStringLiteral("qtbase"), QStringLiteral("_"), folder);
        };
        // Qt's own folder, else a "translations" folder beside the program (how the program
        // folder of the Windows build carries them).
        if (!loadFrom(QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
            !loadFrom(QCoreApplication::applicationDirPath() + QStringLiteral("/translations"))) {
            delete loaded;
            return static_cast<QTranslator*>(nullptr);
        }
        QCoreApplication::installTranslator(loaded);
        return loaded;
    }();
    return translator != nullptr;
}

} // namespace zr
