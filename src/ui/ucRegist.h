#pragma once
// The registration form: seven boxes checked field by field, a verification code, and
// the request on a worker thread.

#include "core/Failure.h"
#include "net/webservice/WebGlobal.h"
#include "ui/UiWorker.h"

#include <QWidget>
#include <string>

class LabelButton;
class QLabel;
class QLineEdit;

class CKSeal;

class ucRegist : public QWidget {
    Q_OBJECT
public:
    explicit ucRegist(CKSeal& seal, QWidget* parent = nullptr);
    ~ucRegist() override;

    // Empty boxes, the required marks, a new verification code.
    void Clean();
    // Checks one box as when it loses the focus.
    void CheckField(QLineEdit* box);
    void Submit();

    // The rules, with \w as a Unicode word character; true when text (trimmed) passes.
    enum class Rule { UserName, Password, AreaCode, Mobile, Email };
    static bool Matches(Rule rule, const QString& text);

    // For tests and the screenshot tool.
    QLineEdit* UserNameBox() const { return txt_username; }
    QLineEdit* PasswordBox() const { return txt_pwd; }
    QLineEdit* ConfirmBox() const { return txt_pwd2; }
    QLineEdit* AreaCodeBox() const { return txt_city; }
    QLineEdit* MobileBox() const { return txt_mobile; }
    QLineEdit* EmailBox() const { return txt_email; }
    QLineEdit* CodeBox() const { return txt_code; }
    QLabel* ErrorLabel(QLineEdit* box) const;
    LabelButton* RegistButton() const { return btn_regist; }
    LabelButton* CleanButton() const { return btn_clean; }

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    CKSeal& m_seal;
    struct Row {
        QLineEdit* box;
        QLabel* err;
    };
    void EndRegist();

    QLineEdit* txt_username = nullptr;
    QLineEdit* txt_pwd = nullptr;
    QLineEdit* txt_pwd2 = nullptr;
    QLineEdit* txt_city = nullptr;
    QLineEdit* txt_mobile = nullptr;
    QLineEdit* txt_email = nullptr;
    QLineEdit* txt_code = nullptr;
    QLabel* err_username = nullptr;
    QLabel* err_pwd = nullptr;
    QLabel* err_pwd2 = nullptr;
    QLabel* err_city = nullptr;
    QLabel* err_mobile = nullptr;
    QLabel* err_email = nullptr;
    QLabel* err_code = nullptr;
    QLabel* info_username = nullptr;
    LabelButton* btn_regist = nullptr;
    LabelButton* btn_clean = nullptr;
    std::vector<Row> m_rows;

    Regist m_stRegist;
    kestrel::Failure m_stRegistBack;
    kestrel::UiWorker m_tRegist;
    QLineEdit* m_txtCur = nullptr;
};
