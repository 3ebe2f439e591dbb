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
    void FreshSkin();

    // For tests and the screenshot: lays the box out without running it.
    void Prepare(const QString& str, std::int32_t nNum);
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
};
