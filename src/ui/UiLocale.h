#pragma once
// Qt's own texts (the folder browser, standard buttons) in Simplified Chinese, like the
// rest of the tool.

#include <QTranslator>

// Installs Qt's Simplified Chinese translation into the running application; translator
// must outlive it. False when the translation is not installed on this system (Qt then
// speaks English).
bool LoadQtTranslation(QTranslator& translator);
