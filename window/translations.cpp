/*
 * Finds Qt's own catalogue for a locale and installs it in the application, so that success means
 * both steps worked.
 */
#include "window/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QTranslator* LoadQtTranslations(QObject* owner, const QLocale& locale) {
    auto* translator = new QTranslator(owner);
    // "qt" gathers qtbase and the other modules' catalogues.
    if (!translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        // Deleted here, so that a failed try leaves no idle child with `owner`.
        delete translator;
        return nullptr;
    }
    return translator;
}
