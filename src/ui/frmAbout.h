#pragma once
// The About box: the program, its version and build date, its licence and the
// libraries it is built on with theirs.

#include <QDialog>

class QPushButton;
class QTextBrowser;

class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(QWidget* parent = nullptr);

    // The version, the same as kestrel-cli --version prints.
    static QString Version();
    static QString BuildDate();
    // The box's text, as rich text.
    static QString AboutHtml();

    // For tests and the screenshot tool.
    QTextBrowser* Text() const { return m_text; }
    QPushButton* OkButton() const { return m_ok; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    QTextBrowser* m_text = nullptr;
    QPushButton* m_ok = nullptr;
};
