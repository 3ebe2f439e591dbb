#pragma once
// The folder browser of the disk selection: the computer's folders as a tree, in
// Chinese, with no way to create or rename anything. It opens where phones appear; the
// removable disks mounted now stand above the tree, one click away.

#include <QDialog>

class QFileSystemModel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeView;

class FolderBrowser : public QDialog {
    Q_OBJECT
public:
    explicit FolderBrowser(const QString& description, QWidget* parent = nullptr);

    // Opens the tree at folder with nothing chosen (nothing when it is no folder).
    void ShowFolder(const QString& folder);
    // Opens the tree at folder and chooses it.
    void SetFolder(const QString& folder);
    // Opens at remembered, chosen, while it exists; else where StartFolder says, with
    // nothing chosen.
    void OpenAt(const QString& remembered);
    // The chosen folder, as shown in the path box.
    QString Folder() const;

    // Where the browser opens: the remembered folder while it exists, else the first of
    // /media/$USER, /run/media/$USER and the home folder that exists.
    static QString StartFolder(const QString& remembered);
    // The mount points of the removable disks mounted now (and the folders that count as
    // such), sorted.
    static QStringList RemovableDisks();

    // For tests and the screenshot tool.
    QTreeView* Tree() const { return m_tree; }
    QLineEdit* PathBox() const { return m_path; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QListWidget* DiskList() const { return m_disks; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void ScrollToTarget();

    QFileSystemModel* m_model = nullptr;
    QListWidget* m_disks = nullptr;
    // The folder the tree opened at: kept in view while its parents load.
    QString m_target;
    QTreeView* m_tree = nullptr;
    QLineEdit* m_path = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};
