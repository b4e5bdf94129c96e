#pragma once

class QLocale;
class QObject;
class QTranslator;

// Qt's own texts (the path box's menu, its standard dialogs) in the user's
// language, from Qt's translations (Debian: qt6-translations-l10n). The
// translator is installed, owned by `owner`; null where there is none for
// that language.
QTranslator* LoadQtTranslations(QObject* owner, const QLocale& locale);
