#pragma once
// The feedback form: up to 250 characters sent on a worker thread.

#include "ui/UiWorker.h"

#include <QWidget>
#include <string>

class LabelButton;
namespace kestrel {
class LimitedTextEdit;
}

class ucAdvice : public QWidget {
    Q_OBJECT
public:
    explicit ucAdvice(QWidget* parent = nullptr);
    ~ucAdvice() override;

    void Submit();

    // For tests and the screenshot tool.
    kestrel::LimitedTextEdit* ContentBox() const { return txt_content; }
    LabelButton* SubmitButton() const { return btn_submit; }

private:
    void EndSubmit();

    kestrel::LimitedTextEdit* txt_content = nullptr;
    LabelButton* btn_submit = nullptr;
    std::u16string m_strContent;
    std::u16string m_strBack;
    kestrel::UiWorker m_tSubmit;
};
