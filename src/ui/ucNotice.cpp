/*
 * Paints a notice from a skin image and offers a tick that keeps it from being shown again.
 * BeginShow takes the tick from the user's parameters; OnOk stores it if it changed and then
 * passes on to the main window's data page.
 */
#include "ui/ucNotice.h"

#include "app/KSeal.h"
#include "core/Ini.h"
#include "ui/ControlEx.h"
#include "ui/LabelButton.h"
#include "ui/Skin.h"
#include "ui/UiFont.h"

#include <QCheckBox>
#include <QPainter>

ucNotice::ucNotice(CKSeal& seal, QWidget* parent) : ucNoticePanel(parent), m_seal(seal) {
    resize(567, 415);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    chk_Iknow = new QCheckBox(QStringLiteral("好的，我知道了(以后不再显示)。"), this);
    chk_Iknow->move(23, 332);
    chk_Iknow->adjustSize();

    btn_ok = new LabelButton(this);
    btn_ok->setGeometry(256, 372, 76, 25);
    btn_ok->SetText(QStringLiteral("确 定"));
    btn_ok->setFont(KsFont(10.5, true));
    connect(btn_ok, &LabelButton::clicked, this, &ucNotice::OnOk);
    ControlEx::ChainTabOrder({chk_Iknow, btn_ok});
    FreshSkin();
}

void ucNotice::FreshSkin() {
    btn_ok->SetImages(10, 11);
    update();
}

void ucNotice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, SkinImage(18));
}

// Setting the tick anew on each call drops one that was made earlier but not confirmed with the
// button.
void ucNotice::BeginShow() { chk_Iknow->setChecked(m_seal.stUserParam.bKnowNotice != 0); }

void ucNotice::OnOk() {
    const std::int32_t know = chk_Iknow->isChecked() ? 1 : 0;
    // Both sides are brought to 0 or 1, so a stored value of 2 with the tick set counts as
    // unchanged and nothing is written.
    if (know != (m_seal.stUserParam.bKnowNotice ? 1 : 0)) {
        m_seal.stUserParam.bKnowNotice = know;
        m_seal.stUserConf.Write(u"Config", u"KnowNotice", know);
    }
    if (m_seal.frmMainWnd)
        m_seal.frmMainWnd->OnFunc_ClickDataManage(-2);
}
