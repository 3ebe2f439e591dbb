#pragma once
// The notice shown once a phone disk has been chosen, before the data list, until the
// user ticks that it need not be shown again. The notice text is part of skin image 18.

#include "ui/Panels.h"

class LabelButton;
class QCheckBox;

class CKSeal;

class ucNotice : public ucNoticePanel {
    Q_OBJECT
public:
    explicit ucNotice(CKSeal& seal, QWidget* parent = nullptr);

    void BeginShow() override;
    void FreshSkin();

    QCheckBox* KnowBox() const { return chk_Iknow; }
    LabelButton* OkButton() const { return btn_ok; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CKSeal& m_seal;
    void OnOk();

    QCheckBox* chk_Iknow = nullptr;
    LabelButton* btn_ok = nullptr;
};
