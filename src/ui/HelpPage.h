#pragma once
// Where the help button leads: the vendor's help page when Tessera.ini [Web] Help
// names the vendor's site, otherwise the Chinese help page installed with the program.

#include <QString>
#include <QUrl>

class CKSeal;

struct HelpTarget {
    QUrl url;       // valid when there is a page to open
    QString error;  // the message to show otherwise
};

HelpTarget FindHelp(const CKSeal& seal);
// Opens the help page in the desktop's browser, or tells the user why not.
void OpenHelp(CKSeal& seal);
