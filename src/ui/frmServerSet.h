#pragma once
// 服务器设置: the four service addresses of Tessera.ini's [Web] section. Each address is
// checked as it is typed; 测试连接 asks every filled-in service on a worker thread and
// says under each address what came back; 保存 writes them into the Tessera.ini of the
// user's program folder, which the next start reads first.

#include "ui/UiWorker.h"

#include <QDialog>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CKSeal;
class CWebGlobal;
class QLabel;
class QLineEdit;
class QPushButton;

class frmServerSet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kRows = 4;

    // used: the Tessera.ini the program read at its start (it need not exist); own: the
    // one in the user's program folder, where a save goes. Both in the records' form
    // (backslash paths).
    frmServerSet(std::u16string used, std::u16string own, QWidget* parent = nullptr);
    ~frmServerSet() override;

    // What is wrong with an address as typed, in Chinese; empty when it can be used or
    // is empty (an empty address leaves the service unset).
    static QString AddressError(const QString& text);

    // Writes the four addresses into own, first copying used there when own does not
    // exist yet, so that the other settings and the comments stay. False, with the
    // reason in error, when an address is wrong or the file could not be written.
    bool Save(QString* error);

    // For tests and the screenshot tool.
    QLineEdit* AddressBox(int row) const { return m_rows[static_cast<std::size_t>(row)].edit; }
    QLabel* StatusLabel(int row) const { return m_rows[static_cast<std::size_t>(row)].status; }
    QPushButton* TestButton() const { return m_test; }
    QPushButton* SaveButton() const { return m_save; }
    QPushButton* CancelButton() const { return m_cancel; }
    QLabel* FileLabel() const { return m_file; }
    bool IsTesting() const { return m_bTesting; }

signals:
    // The connection test has reported on every address it asked.
    void testFinished();

protected:
    void showEvent(QShowEvent* e) override;

private:
    struct Row {
        QLineEdit* edit = nullptr;
        QLabel* status = nullptr;
    };
    enum class Tone { Plain, Error, Good };

    void Check(int row);
    void FreshButtons();
    void SetStatus(int row, const QString& text, Tone tone);
    void StartTest();
    void EndTest(int row, const QString& text, bool answered);

    std::u16string m_used;
    std::u16string m_own;
    std::array<Row, kRows> m_rows{};
    QLabel* m_file = nullptr;
    QPushButton* m_test = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_bTesting = false;
    int m_nPending = 0;
    std::vector<std::shared_ptr<CWebGlobal>> m_clients;
    kestrel::UiWorker m_tTest;
};

// The settings dialog over the files of the running engine seal; true when the user saved.
bool ShowServerSettings(const CKSeal& seal, QWidget* parent);

// True when a failure's note blames a service address: it holds the hint for a missing
// one (missingReason, empty when the address is set), or names the address a request
// went to.
bool NoteBlamesAddress(std::u16string_view note, std::u16string_view missingReason,
                       std::u16string_view address);
