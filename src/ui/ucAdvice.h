#pragma once
// The feedback form: up to 250 characters sent on a worker thread.

#include "core/Failure.h"
#include "ui/UiWorker.h"

#include <QWidget>
#include <string>

class LabelButton;
class QLabel;
namespace kestrel {
class LimitedTextEdit;
}

class CKSeal;

class ucAdvice : public QWidget {
    Q_OBJECT
public:
    explicit ucAdvice(CKSeal& seal, QWidget* parent = nullptr);
    ~ucAdvice() override;

    void Submit();

    // For tests and the screenshot tool.
    kestrel::LimitedTextEdit* ContentBox() const { return txt_content; }
    LabelButton* SubmitButton() const { return btn_submit; }
    QLabel* CountLabel() const { return lbl_count; }

private:
    CKSeal& m_seal;
    void EndSubmit();
    void ShowCount();

    kestrel::LimitedTextEdit* txt_content = nullptr;
    LabelButton* btn_submit = nullptr;
    QLabel* lbl_count = nullptr;
    bool m_bRefused = false;  // input was refused at the limit since the box was last below it
    std::u16string m_strContent;
    kestrel::Failure m_stBack;
    kestrel::UiWorker m_tSubmit;
};
