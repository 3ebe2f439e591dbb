#pragma once
// Where the help button leads: the vendor's help page when Tessera.ini [Web] Help
// names the vendor's site, otherwise the Chinese help page installed with the program.

#include <QString>
#include <QUrl>

class CKSeal;
class QWidget;

struct HelpTarget {
    QUrl url;       // valid when there is a page to open
    QString error;  // the message to show otherwise
};

HelpTarget FindHelp(const CKSeal& seal);
// The Chinese help page installed with the program; empty when it is not there.
QString InstalledHelpPage(const CKSeal& seal);
// Opens the help page in the desktop's browser. Without a browser, the installed page
// opens in the program's own help window (a window of owner); otherwise it tells the
// user why not.
void OpenHelp(CKSeal& seal, QWidget* owner = nullptr);
