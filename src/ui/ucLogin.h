#pragma once
// The login strip over the caption area: user name and password, or the greeting of
// the logged-in user, and the link to the registration form.

#include "core/Failure.h"
#include "ui/Panels.h"
#include "ui/UiWorker.h"

#include <string>

class LabelButton;
class QLabel;
class QLineEdit;
namespace kestrel {
class SecretEdit;
}

class CKSeal;

class ucLogin : public ucLoginPanel {
    Q_OBJECT
public:
    explicit ucLogin(CKSeal& seal, QWidget* parent = nullptr);
    ~ucLogin() override;

    // Puts name into the user name box and logs out.
    void ShowUserName(const QString& name) override;
    void Login();
    void Logout();
    bool IsLoggedIn() const;

    // For tests and the screenshot tool.
    QLineEdit* UserNameBox() const { return txt_username; }
    kestrel::SecretEdit* PasswordBox() const { return txt_pwd; }
    LabelButton* LoginButton() const { return btn_login; }
    LabelButton* RegistLink() const { return btn_regist; }
    QLabel* UserNameLabel() const { return lbl_username; }
    QLabel* PasswordLabel() const { return lbl_pwd; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* e) override;

private:
    CKSeal& m_seal;
    void EndLogin();
    void ShowLogin();
    void SetLook(bool bLoggedIn);

    QLabel* lbl_username = nullptr;
    QLabel* lbl_pwd = nullptr;
    QLineEdit* txt_username = nullptr;
    kestrel::SecretEdit* txt_pwd = nullptr;
    LabelButton* btn_regist = nullptr;
    LabelButton* btn_login = nullptr;

    bool m_bLoaded = false;
    QString m_strOldUserName;
    QString m_strUserName;
    kestrel::Failure m_stLoginBack;
    kestrel::UiWorker m_tLogin;
};
