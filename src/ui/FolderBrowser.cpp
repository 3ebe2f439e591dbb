#include "ui/FolderBrowser.h"

#include "ui/UiFont.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

FolderBrowser::FolderBrowser(const QString& description, QWidget* parent) : QDialog(parent) {
    setWindowTitle(description);
    setModal(true);
    resize(440, 400);

    auto* text = new QLabel(description, this);
    text->setFont(KsFont(10.5));

    // Folders only, and only their names: the size, type and date columns speak the
    // system's language, not the tool's.
    m_model = new QFileSystemModel(this);
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_model->setReadOnly(true);
    m_model->setRootPath(QDir::rootPath());
    m_tree = new QTreeView(this);
    m_tree->setModel(m_model);
    for (int c = 1; c < m_model->columnCount(); ++c)
        m_tree->hideColumn(c);
    m_tree->setHeaderHidden(true);
    m_tree->setAccessibleName(QStringLiteral("文件夹列表"));

    auto* pathLabel = new QLabel(QStringLiteral("文件夹："), this);
    m_path = new QLineEdit(this);
    m_path->setAccessibleName(QStringLiteral("文件夹"));
    pathLabel->setBuddy(m_path);

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    m_cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    m_ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(pathLabel);
    pathRow->addWidget(m_path);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(m_tree, 1);
    layout->addLayout(pathRow);
    layout->addWidget(buttons);

    // A folder is chosen by a click or by moving to it; the view's own choice of a
    // first row when it gets the focus chooses nothing.
    auto choose = [this](const QModelIndex& index) {
        if (index.isValid())
            m_path->setText(QDir::toNativeSeparators(m_model->filePath(index)));
    };
    connect(m_tree, &QAbstractItemView::clicked, this, choose);
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [choose](const QModelIndex& now, const QModelIndex& before) {
                if (before.isValid())
                    choose(now);
            });
    // Only an existing folder can be chosen.
    connect(m_path, &QLineEdit::textChanged, this,
            [this](const QString& path) { m_ok->setEnabled(!path.isEmpty() && QFileInfo(path).isDir()); });
    m_ok->setEnabled(false);
}

void FolderBrowser::ShowFolder(const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    const QModelIndex index = m_model->index(QDir::cleanPath(folder));
    for (QModelIndex up = index; up.isValid(); up = up.parent())
        m_tree->expand(up);
    m_tree->scrollTo(index, QAbstractItemView::PositionAtTop);
}

void FolderBrowser::SetFolder(const QString& folder) {
    ShowFolder(folder);
    if (!QFileInfo(folder).isDir())
        return;
    m_tree->setCurrentIndex(m_model->index(QDir::cleanPath(folder)));
    m_path->setText(QDir::toNativeSeparators(QDir::cleanPath(folder)));
}

QString FolderBrowser::Folder() const {
    const QString path = m_path->text().trimmed();
    return path.isEmpty() ? QString() : QDir::cleanPath(QDir::fromNativeSeparators(path));
}

QString FolderBrowser::StartFolder(const QString& remembered) {
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return remembered;
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = QDir::home().dirName();
    for (const QString& dir : {QStringLiteral("/media/") + user, QStringLiteral("/run/media/") + user})
        if (QFileInfo(dir).isDir())
            return dir;
    return QDir::homePath();
}
