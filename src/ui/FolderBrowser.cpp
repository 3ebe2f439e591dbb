/*
 * A dialog in which the path box is the one record of the choice: the tree and the disk list write
 * to it, its text decides whether the confirm button is enabled, and Folder reads it back. The
 * folder to keep in view is held apart in m_target, so the tree can open somewhere without
 * choosing it. ShowFolder sets only that target; SetFolder sets it and then fills the box. Because
 * the model reads folders in the background, scrolling to the target is repeated as they arrive.
 */
#include "ui/FolderBrowser.h"

#include "core/Text.h"
#include "device/Removable.h"
#include "ui/UiFont.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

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
    // Read-only keeps the tree from renaming, moving or deleting folders on the disk.
    m_model->setReadOnly(true);
    m_model->setRootPath(QDir::rootPath());
    m_tree = new QTreeView(this);
    m_tree->setModel(m_model);
    for (int c = 1; c < m_model->columnCount(); ++c)
        m_tree->hideColumn(c);
    m_tree->setHeaderHidden(true);
    m_tree->setAccessibleName(QStringLiteral("文件夹列表"));

    // The phone is one of few disks; finding it in the tree is the slow way.
    auto* disksLabel = new QLabel(QStringLiteral("可移动磁盘："), this);
    m_disks = new QListWidget(this);
    m_disks->setAccessibleName(QStringLiteral("可移动磁盘"));
    disksLabel->setBuddy(m_disks);
    const QStringList disks = RemovableDisks();
    for (const QString& disk : disks) {
        const QString name = QFileInfo(disk).fileName();
        // The label puts the name before the full path, as in CARD（/media/u/CARD）. A path that
        // ends in a slash has no file name and is shown alone.
        auto* item = new QListWidgetItem(
            name.isEmpty()
                ? disk
                : name + QStringLiteral("（") + QDir::toNativeSeparators(disk) + QStringLiteral("）"),
            m_disks);
        // The click handlers take the path from here, so the label can change without breaking
        // them.
        item->setData(Qt::UserRole, disk);
    }
    if (disks.isEmpty()) {
        // This row carries no path, which is how the handlers know to ignore it. It also gives the
        // height below a row 0 to measure.
        auto* none = new QListWidgetItem(QStringLiteral("没有检测到可移动磁盘"), m_disks);
        none->setFlags(Qt::NoItemFlags);
    }
    // Room for one to three rows: no disk still shows the message row, and five disks show three
    // and scroll.
    m_disks->setFixedHeight(m_disks->sizeHintForRow(0) *
                                static_cast<int>(std::clamp(disks.size(), qsizetype(1), qsizetype(3))) +
                            2 * m_disks->frameWidth() + 2);
    connect(m_disks, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (const QString disk = item->data(Qt::UserRole).toString(); !disk.isEmpty())
            SetFolder(disk);
    });
    // Activation covers the keyboard, where Enter on a row sends no click. A double click may run
    // both handlers, which only sets the same folder again.
    connect(m_disks, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        if (const QString disk = item->data(Qt::UserRole).toString(); !disk.isEmpty())
            SetFolder(disk);
    });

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
    layout->addWidget(disksLabel);
    layout->addWidget(m_disks);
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
    // The box starts empty and textChanged has not fired yet, so the button is disabled by hand.
    m_ok->setEnabled(false);
    // The tree's rows come in as their folders are read: the target stays in view.
    connect(m_model, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
        // For a target of /media/u/CARD, the loading of /media, of /media/u and of the target
        // itself each scroll again, since new rows push it out of place.
        if (!m_target.isEmpty() && (m_target == loaded || m_target.startsWith(loaded)))
            ScrollToTarget();
    });
}

// Called when a folder is shown, once the dialog is laid out, and as folders load. With no target
// the index is invalid and the tree stays as it is.
void FolderBrowser::ScrollToTarget() {
    const QModelIndex index = m_model->index(m_target);
    if (!index.isValid())
        return;
    // Expands the target and each folder above it; a row under a collapsed parent could not be
    // scrolled to.
    for (QModelIndex up = index; up.isValid(); up = up.parent())
        m_tree->expand(up);
    m_tree->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

// The path box takes typing at once; what it holds is selected, so typing replaces it.
void FolderBrowser::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Once laid out: before, the tree does not know how tall its view is.
    QTimer::singleShot(0, this, [this] { ScrollToTarget(); });
    m_path->setFocus(Qt::ActiveWindowFocusReason);
    m_path->selectAll();
}

void FolderBrowser::ShowFolder(const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    // Cleaned so that it compares with the paths the model reports: /media/u/ becomes /media/u.
    m_target = QDir::cleanPath(folder);
    ScrollToTarget();
}

void FolderBrowser::SetFolder(const QString& folder) {
    ShowFolder(folder);
    // ShowFolder returns nothing, so the test is repeated here; a path that is no folder leaves
    // the earlier choice as it was.
    if (!QFileInfo(folder).isDir())
        return;
    // Moving the current row fills the path box only if another row was current before, so the
    // text is set explicitly as well.
    m_tree->setCurrentIndex(m_model->index(QDir::cleanPath(folder)));
    m_path->setText(QDir::toNativeSeparators(QDir::cleanPath(folder)));
}

void FolderBrowser::OpenAt(const QString& remembered) {
    const QString start = StartFolder(remembered);
    // StartFolder hands remembered back unchanged only when it accepts it, so equality means the
    // folder may be chosen. Any other start is a mere suggestion, and the confirm button stays
    // disabled until the user picks something.
    if (start == remembered)
        SetFolder(start);
    else
        ShowFolder(start);
}

QStringList FolderBrowser::RemovableDisks() {
    QStringList disks;
    for (const std::string& folder : RemovableFolders())
        if (QFileInfo(QString::fromStdString(folder)).isDir())
            disks << QString::fromStdString(folder);
    for (const tagMountEntry& mount : ReadMountTable())
        if (IsRemovableVolume(Utf8ToU16(mount.strMountPoint)))
            disks << QString::fromStdString(mount.strMountPoint);
    // A disk can come from both sources above; it is listed once.
    disks.sort();
    disks.removeDuplicates();
    return disks;
}

QString FolderBrowser::Folder() const {
    const QString path = m_path->text().trimmed();
    // An empty box gives an empty string; otherwise /media/u/CARD/ comes back as /media/u/CARD.
    return path.isEmpty() ? QString() : QDir::cleanPath(QDir::fromNativeSeparators(path));
}

QString FolderBrowser::StartFolder(const QString& remembered) {
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return remembered;
    QString user = qEnvironmentVariable("USER");
    // Without USER in the environment, the last part of the home path serves as the user name.
    if (user.isEmpty())
        user = QDir::home().dirName();
    for (const QString& dir : {QStringLiteral("/media/") + user, QStringLiteral("/run/media/") + user})
        if (QFileInfo(dir).isDir())
            return dir;
    return QDir::homePath();
}
