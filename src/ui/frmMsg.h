#pragma once
// The skinned message box: one confirm button, or confirm and cancel. Modal, on top,
// not in the task bar; its outline is the opaque part of skin image 14.

#include <QDialog>
#include <cstdint>

class LabelButton;
class QLabel;

class frmMsg : public QDialog {
    Q_OBJECT
public:
    explicit frmMsg(QWidget* parent = nullptr);

    // 1 when the user confirmed. nNum = 1: one button; anything else: two.
    std::int32_t ShowMsg(const QString& str, std::int32_t nNum);
    // A notice whose second button offers something more: kOfferTaken when the user took
    // it, 1 when confirmed, 0 when closed otherwise.
    static constexpr std::int32_t kOfferTaken = 2;
    std::int32_t ShowOffer(const QString& str, const QString& offer);
    void FreshSkin();

    // For tests and the screenshot: lays the box out without running it (offer: the
    // second button's text in place of "取消", empty for none).
    void Prepare(const QString& str, std::int32_t nNum, const QString& offer = {});
    std::int32_t Answer() const { return bClickOffer ? kOfferTaken : bClickYes; }
    QString ShownText() const;
    QStringList DrawnLines() const;
    LabelButton* YesButton() const { return btn_Yes; }
    LabelButton* NoButton() const { return btn_No; }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    class TextLabel;

    TextLabel* lbl_Text = nullptr;
    LabelButton* btn_Yes = nullptr;
    LabelButton* btn_No = nullptr;
    std::int32_t bClickYes = 0;
    std::int32_t bClickOffer = 0;
    bool m_bOffer = false;
};
