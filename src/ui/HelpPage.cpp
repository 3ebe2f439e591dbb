/*
 * Works out one help target, then opens it. FindHelp fills either the address or the error text,
 * and OpenHelp tests the error first, so the address is used only when there is none.
 */
#include "ui/HelpPage.h"

#include "app/KSeal.h"
#include "core/AppDir.h"
#include "core/Ini.h"
#include "core/Text.h"

#include <QDesktopServices>
#include <QFileInfo>

HelpTarget FindHelp(const CKSeal& seal) {
    char16_t szBase[KS_MAX_PATH] = {};
    seal.stAppConf.Read(u"Web", u"Help", u"", szBase, KS_MAX_PATH);
    QString base = QString::fromStdU16String(std::u16string(U16View(szBase))).trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (!base.isEmpty()) {
        const QUrl url(base + QStringLiteral("/club/android/aq.jsp"));
        // Only a web address is handed to the desktop, never a file or a program.
        if (!url.isValid() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
            return {{}, QStringLiteral("帮助页面的网址无效，请检查Tessera.ini的[Web]中的Help设置。")};
        return {url, {}};
    }
    const QString page = QString::fromStdString(ToFsPath(FindResource(seal.strAppPath, u"help"))) +
                         QStringLiteral("/index.html");
    // Checked here so that the message can name the absent page.
    if (!QFileInfo(page).isFile())
        return {{}, QStringLiteral("帮助文件") + page + QStringLiteral("不存在，请确认程序是否完整！")};
    return {QUrl::fromLocalFile(page), {}};
}

void OpenHelp(CKSeal& seal) {
    const HelpTarget help = FindHelp(seal);
    if (!help.error.isEmpty()) {
        seal.ShowMsg(help.error.toStdU16String(), 1);
        return;
    }
    // A valid address can still fail to open, for example with no browser set up.
    if (!QDesktopServices::openUrl(help.url))
        seal.ShowMsg(u"无法打开浏览器显示帮助页面。", 1);
}
