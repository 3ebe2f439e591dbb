/*
 * Lets the user pick a folder and starts the city list from the removable volume that holds it.
 * SetUDsik runs the whole exchange: it reads the remembered folder, repeats the browser until
 * RemovableRootOf yields a root, saves the folder, waits briefly and hands the root on.
 */
#include "ui/ucSelcUDisk.h"

#include "app/KSeal.h"
#include "core/Ini.h"
#include "core/Text.h"
#include "device/Removable.h"
#include "ui/FolderBrowser.h"
#include "ui/LabelButton.h"
#include "ui/Skin.h"
#include "ui/UiFont.h"

#include <QEventLoop>
#include <QLabel>
#include <QTimer>

ucSelcUDisk::ucSelcUDisk(CKSeal& seal, QWidget* parent) : QWidget(parent), m_seal(seal) {
    resize(567, 415);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    pic_UMode = new QLabel(this);
    pic_UMode->setGeometry(43, 30, 481, 305);
    pic_UMode->setAlignment(Qt::AlignCenter);

    btn_SelcUDisk = new LabelButton(this);
    btn_SelcUDisk->setGeometry(245, 350, 76, 25);
    btn_SelcUDisk->SetText(QStringLiteral("设置路径"));
    btn_SelcUDisk->setFont(KsFont(10.5, true));
    connect(btn_SelcUDisk, &LabelButton::clicked, this, &ucSelcUDisk::SetUDsik);
    FreshSkin();
}

void ucSelcUDisk::FreshSkin() {
    pic_UMode->setPixmap(SkinImage(17));
    btn_SelcUDisk->SetImages(10, 11);
}

// An empty result covers three cases: no folder, no volume found for it, or a volume that is not
// removable.
std::u16string ucSelcUDisk::RemovableRootOf(const QString& folder) {
    if (folder.isEmpty())
        return {};
    std::u16string root = VolumeOfFolder(FromFsPath(folder.toStdString()));
    if (root.empty() || !IsRemovableVolume(root))
        return {};
    return root;
}

void ucSelcUDisk::SetUDsik() {
    char16_t szLast[KS_MAX_PATH] = {};
    m_seal.stUserConf.Read(u"Config", u"PhonePath", u"", szLast, KS_MAX_PATH);
    // Read once before the loop, so a refused folder does not change where the browser opens next.
    const QString remembered = QString::fromStdU16String(std::u16string(U16View(szLast)));
    // Cancelling or an empty folder leaves without saving anything; a folder on another kind of
    // volume brings a message and the browser again.
    for (;;) {
        FolderBrowser browser(QStringLiteral("请选择手机所在的盘符"), window());
        browser.OpenAt(remembered);
        if (browser.exec() != QDialog::Accepted || browser.Folder().isEmpty())
            return;
        const QString folder = browser.Folder();
        const std::u16string root = RemovableRootOf(folder);
        if (root.empty()) {
            m_seal.ShowMsg(u"请选择U盘", 1);
            continue;
        }
        // The next start opens the browser here.
        m_seal.stUserConf.Write(u"Config", u"PhonePath", folder.toStdU16String());
        // The volume may still be settling; keep painting while waiting, take no input.
        QEventLoop wait;
        // Half a second. User input is held back meanwhile, so a second click cannot enter this
        // method again during the wait.
        QTimer::singleShot(500, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
        m_seal.StartCityList(root);
        return;
    }
}
