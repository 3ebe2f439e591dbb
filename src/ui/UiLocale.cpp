/*
 * Loads Qt's qtbase translation from the Qt installation's translations folder and installs it; a
 * failed load skips the installation and returns false.
 */
#include "ui/UiLocale.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

bool LoadQtTranslation(QTranslator& translator) {
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    return translator.load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
           QCoreApplication::installTranslator(&translator);
}
