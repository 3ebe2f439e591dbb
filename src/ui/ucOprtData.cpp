/*
 * Shows the data records as a tree with check images and runs download, install and delete on a
 * worker thread. ShowData sets the mode, goes back to the first step and fills the tree, or shows
 * why there is no catalogue. Clicks go to m_chooser, and the row images, the select-all box and
 * the plan line are then drawn from its answers. A step consists of BeginProgress, RunStep and an
 * end function on the UI thread that clears m_bOperating, with DealMessage showing the progress in
 * between. While m_seal.bCheckData is set the records are being rebuilt, so choosing and starting
 * a step are refused.
 */
#include "ui/ucOprtData.h"

#include "app/FailureNote.h"
#include "app/KSeal.h"
#include "app/ProgressText.h"
#include "catalogue/VerName.h"
#include "core/Text.h"
#include "device/UDiskRegistry.h"
#include "operations/OprtData.h"
#include "ui/ControlEx.h"
#include "ui/LabelButton.h"
#include "ui/LinkLabel.h"
#include "ui/Skin.h"
#include "ui/UiFont.h"
#include "ui/frmMainWnd.h"
#include "ui/frmMsg.h"

#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>

namespace {

const QColor kLinkBlue(0, 0, 255);
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);
const QColor kGrey(128, 128, 128);
constexpr int kRecordRole = Qt::UserRole;  // record index, -1 for the "nothing" row
constexpr int kRowHeight = 20;

// Record fields and step texts carry names from the server or a package: shown inert.
QString Wide(const char16_t* s) { return QString::fromStdU16String(InertText(U16View(s))); }

// Blue while it acts; the disabled grey otherwise.
LinkLabel* MakeLink(QWidget* parent, const QString& text, const QFont& font, QPoint at) {
    auto* link = new LinkLabel(text, parent);
    QPalette pal = link->palette();
    // Set for the active and the inactive group, so the link stays blue when the window loses the
    // focus. The disabled group is left alone and keeps its grey.
    pal.setColor(QPalette::Active, QPalette::WindowText, kLinkBlue);
    pal.setColor(QPalette::Inactive, QPalette::WindowText, kLinkBlue);
    link->setPalette(pal);
    link->setFont(font);
    link->move(at);
    link->adjustSize();
    return link;
}

// The label has no text and no fitted size yet; the caller resizes it or fills it through
// SetAutoText.
QLabel* MakeLabel(QWidget* parent, int x, int y, const QFont& font) {
    auto* lbl = new QLabel(parent);
    lbl->move(x, y);
    lbl->setFont(font);
    return lbl;
}

// Rows of the fixed height; the delegate also tells where a row's image is drawn.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The width comes from the content, the height is fixed; the tree relies on equal heights
    // through setUniformRowHeights.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
    }
    // The sizes line up on the right.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() == 1)
            option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
    }
    // Asks the style where it would draw the image, so the clickable spot follows the real
    // drawing. The option is a copy and must be filled by initStyleOption first, since the style
    // computes the place from its contents.
    QRect DecorationRect(QStyleOptionViewItem option, const QModelIndex& index, const QWidget* view) const {
        initStyleOption(&option, index);
        return view->style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, view);
    }
};

// The package lies complete on the PC: an install needs no download.
bool OnPc(const tagKSDataVer& rec) {
    // An empty szVer means there is no version to compare. Without the first test, two empty
    // strings would be equal and the package would count as downloaded.
    return rec.szVer[0] != 0 && std::strncmp(rec.szPCVer, rec.szVer, sizeof rec.szVer) == 0;
}

// Trimmed because the size stands inside a sentence here; the tree column takes GetDataSizeStr as
// it comes.
QString SizeText(std::int64_t n) { return QString::fromUtf8(GetDataSizeStr(n)).trimmed(); }

// Install mode: the row's text and colour by the record's state; a package that waits
// on the PC says so, unless the phone already has it.
void StateLook(const tagKSDataVer& rec, QString& text, QColor& colour) {
    text = Wide(rec.szName);
    switch (rec.nState) {
    case STATE_NOT_ON_PND:
        text += QStringLiteral("(手机没有数据)");
        colour = kGreen;
        break;
    case STATE_NO_DATA:
        colour = Qt::black;
        break;
    case STATE_SAME:
        colour = kGrey;
        break;
    // Any state not named above counts as newer data on the server.
    default:
        text += QStringLiteral("(服务器有新数据)");
        colour = kRed;
        break;
    }
    // The note is added after the state's own text: a record X that is on the PC but not on the
    // phone reads "X(手机没有数据)(已下载)" in green.
    if (rec.nState != STATE_SAME && OnPc(rec))
        text += QStringLiteral("(已下载)");
}

// One row of a record: its texts, colour and image live here, so that a refresh that
// changes all three redraws the row once.
class DataRow : public QTreeWidgetItem {
public:
    DataRow(int record, QString text, QString size, QColor colour, const QIcon* images)
        : m_record(record),
          m_text(std::move(text)),
          m_size(std::move(size)),
          m_colour(colour),
          m_images(images) {}

    // Answers from the members for the roles this row manages itself and leaves the rest to the
    // base class. kRecordRole is answered in column 0 only, and that is where RecordOf asks.
    QVariant data(int column, int role) const override {
        if (column == 0) {
            switch (role) {
            case Qt::DisplayRole:
                return m_text;
            case Qt::ForegroundRole:
                // An invalid colour gives no brush at all, so the view uses its normal text
                // colour.
                return m_colour.isValid() ? QVariant(QBrush(m_colour)) : QVariant();
            case Qt::DecorationRole:
                return m_image >= 0 ? QVariant(m_images[m_image]) : QVariant();
            case kRecordRole:
                return m_record;
            default:
                break;
            }
        } else if (column == 1 && role == Qt::DisplayRole) {
            return m_size;
        }
        return QTreeWidgetItem::data(column, role);
    }

    // Image index 0..2, anything else for none.
    void Set(const QString& text, const QColor& colour, int image) {
        // Values outside 0 to 2 become -1, which keeps the array access in data() in range and
        // makes all forms of "no image" compare equal.
        image = image >= 0 && image < 3 ? image : -1;
        // Progress reports can set the same row again and again; unchanged values end here without
        // a redraw.
        if (text == m_text && colour == m_colour && image == m_image)
            return;
        m_text = text;
        m_colour = colour;
        m_image = image;
        emitDataChanged();
    }
    void SetImage(int image) { Set(m_text, m_colour, image); }

private:
    // Index into pDataVers, not a pointer. It has a meaning only for the catalogue the row was
    // built from.
    int m_record;
    QString m_text, m_size;
    QColor m_colour;
    int m_image = -1;
    // Borrowed from the panel's img_Check; the row does not own the icons.
    const QIcon* m_images;
};

}  // namespace

// The tree list: clicks count only on a row's check image, and not at all while the
// catalogue is being rebuilt.
class ucOprtData::DataTree : public QTreeWidget {
public:
    // busy: the catalogue is being loaded, the rows are not to be touched.
    DataTree(QWidget* parent, const std::atomic<std::int32_t>& busy) : QTreeWidget(parent), m_busy(busy) {
        m_delegate = new RowDelegate(this);
        // setItemDelegate does not take ownership; the delegate is deleted as a child of the tree.
        setItemDelegate(m_delegate);
    }
    std::function<void(QTreeWidgetItem*)> onCheckClick;

    // Builds the option the way the view does for painting, with the row's current rectangle, so
    // the result is in the coordinates that mouse events have.
    QRect CheckRect(QTreeWidgetItem* item) const {
        const QModelIndex index = indexFromItem(item, 0);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(index);
        return m_delegate->DecorationRect(option, index, this);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        // Returns even before the base class sees the click, so that neither the current row nor
        // the expansion changes during a load.
        if (m_busy)
            return;
        QTreeWidget::mousePressEvent(e);
        if (e->button() != Qt::LeftButton)
            return;
        const QPoint pos = e->position().toPoint();
        QTreeWidgetItem* item = itemAt(pos);
        // Only the image counts: a click on the name or the size has no effect on the choice.
        if (item && onCheckClick && CheckRect(item).contains(pos))
            onCheckClick(item);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (m_busy)
            return;
        QTreeWidget::mouseDoubleClickEvent(e);
    }
    // The keyboard moves between rows; Space chooses the current row as a click on its
    // check image does.
    void keyPressEvent(QKeyEvent* e) override {
        if (m_busy)
            return;
        // Auto-repeat is left out, or a held key would switch the row on and off. The key is used
        // up in either case and does not reach the base class.
        if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
            if (currentItem() && onCheckClick)
                onCheckClick(currentItem());
            return;
        }
        QTreeWidget::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        // On the first arrival by Tab no row is current, so the first is taken; otherwise Space
        // would have nothing to act on.
        if (!currentItem() && topLevelItemCount() > 0)
            setCurrentItem(topLevelItem(0));
        QTreeWidget::focusInEvent(e);
    }

private:
    // A reference to the seal's flag, read anew at each event, so the tree needs no notice when a
    // load begins or ends.
    const std::atomic<std::int32_t>& m_busy;
    RowDelegate* m_delegate = nullptr;
};

// The progress track (image 23 stretched) and the bar (image 24 drawn unscaled from the left).
class ProgressPicture : public QWidget {
public:
    ProgressPicture(QWidget* parent, int image, bool stretch)
        : QWidget(parent), m_image(image), m_stretch(stretch) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The track scales its image to the widget. The bar draws its image at full size and lets
        // the widget's width cut it off, so a wider bar uncovers more of the picture.
        if (m_stretch)
            p.drawPixmap(rect(), SkinImage(m_image));
        else
            p.drawPixmap(0, 0, SkinImage(m_image));
    }

private:
    int m_image;
    bool m_stretch;
};

ucOprtData::ucOprtData(CKSeal& seal, QWidget* parent) : ucDataPanel(parent), m_seal(seal) {
    CreateControls();
    m_bOperating = 0;
}

// Joined here as well as at exit: the worker's end step uses this panel.
ucOprtData::~ucOprtData() { m_tUpdate.Join(); }

void ucOprtData::CreateControls() {
    resize(567, 415);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    const QFont deflt = KsFont(9);
    const QFont link = KsFont(10.5);
    lbl_DataVer = MakeLabel(this, 27, 12, KsFont(10.5, true));
    lbl_Info = MakeLabel(this, 33, 41, deflt);
    lbl_Speed = MakeLabel(this, 346, 41, deflt);
    lbl_Speed->resize(115, 12);
    lbl_Speed->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbl_Percent = MakeLabel(this, 497, 42, deflt);
    lbl_Percent->resize(39, 12);
    lbl_Percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    pnl_Prg = new ProgressPicture(this, 23, true);
    pnl_Prg->setGeometry(30, 57, 508, 11);
    // A child of the track, so its place is relative to it and its width runs from 0 to the
    // track's 508 pixels.
    pic_Prg = new ProgressPicture(pnl_Prg, 24, false);
    pic_Prg->setGeometry(0, 0, 0, 11);

    btn_Cancel = MakeLink(this, QStringLiteral("取消下载"), link, {475, 77});
    connect(btn_Cancel, &LinkLabel::activated, this, &ucOprtData::ClickCancel);

    chk_All = new QCheckBox(QStringLiteral("全选"), this);
    chk_All->setFont(link);
    // Needed for the partly checked state that ShowCheckState sets when only some records are
    // chosen.
    chk_All->setTristate(true);
    chk_All->setCursor(Qt::PointingHandCursor);
    QPalette blue = chk_All->palette();
    blue.setColor(QPalette::WindowText, kLinkBlue);
    chk_All->setPalette(blue);
    chk_All->move(31, 88);
    chk_All->adjustSize();
    // Connected to clicked, which setCheckState does not emit; ShowCheckState can therefore
    // correct the box without starting AllClick again.
    connect(chk_All, &QCheckBox::clicked, this, [this] { AllClick(false); });

    chk_Invert = MakeLink(this, QStringLiteral("反选"), link, {94, 89});
    connect(chk_Invert, &LinkLabel::activated, this, [this] { AllClick(true); });

    tree_DataVer = new DataTree(this, m_seal.bCheckData);
    tree_DataVer->setGeometry(30, 110, 508, 257);
    tree_DataVer->setColumnCount(2);
    tree_DataVer->setHeaderLabels({QStringLiteral("\u3000\u3000省/市"), QStringLiteral("\u3000数据大小")});
    m_fontDataVer = KsFont(12);
    tree_DataVer->setFont(m_fontDataVer);
    tree_DataVer->header()->setFont(KsFont(9));
    tree_DataVer->header()->setSectionsClickable(false);
    tree_DataVer->header()->setSectionsMovable(false);
    tree_DataVer->header()->setStretchLastSection(true);
    tree_DataVer->setColumnWidth(0, 338);
    tree_DataVer->setIconSize(QSize(20, 20));
    tree_DataVer->setUniformRowHeights(true);
    // The choice lives in the check images and m_chooser; a selection of Qt's own would be a
    // second, conflicting mark.
    tree_DataVer->setSelectionMode(QAbstractItemView::NoSelection);
    // Reached by Tab; a click leaves the focus where it was.
    tree_DataVer->setFocusPolicy(Qt::TabFocus);
    tree_DataVer->setAccessibleName(QStringLiteral("数据列表"));
    tree_DataVer->header()->setToolTip(
        QStringLiteral("绿色：手机上没有此数据\n红色：服务器有新数据\n灰色：手机上已是最新数据\n"
                       "黑色：服务器没有此数据\n空格键或单击方框：选择或取消"));
    tree_DataVer->setFrameShape(QFrame::Box);
    tree_DataVer->setAttribute(Qt::WA_Hover);
    tree_DataVer->setStyleSheet(QStringLiteral(
        "QTreeView { background: white; border: 1px solid #a0a0a0; outline: 0; }"
        "QTreeView::item { border: 0; }"
        "QTreeView::item:hover { background: #87cefa; }"
        "QTreeView::item:focus { background: #d6ecfa; border: 1px dotted #3ba3dd; }"
        "QHeaderView::section { background: white; border: 0; border-bottom: 1px solid #d8d8d8;"
        " border-right: 1px solid #e4e4e4; padding: 3px 2px; }"
        "QHeaderView::section:hover { background: #d3d3d3; }"));
    tree_DataVer->onCheckClick = [this](QTreeWidgetItem* item) { NodeClick(item); };

    lbl_TotalSize = MakeLabel(this, 28, 380, KsFont(9, true));
    // Lies over the place of lbl_TotalSize, so the two must not be visible together: BeginProgress
    // hides this one, and HideProgress hides the other.
    lbl_Plan = MakeLabel(this, 28, 371, KsFont(9));
    lbl_Plan->resize(330, 36);
    lbl_Plan->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbl_Plan->hide();

    auto makeButton = [this](int x, const QString& text) {
        auto* b = new LabelButton(this);
        b->setGeometry(x, 380, 76, 25);
        b->SetText(text);
        b->setFont(KsFont(10.5));
        b->SetImages(10, 11);
        return b;
    };
    btn_Load = makeButton(365, QStringLiteral("数据下载"));
    btn_Update = makeButton(460, QStringLiteral("数据恢复"));
    btn_Del = makeButton(460, QStringLiteral("数据删除"));
    // Restore and delete share one place; ShowData makes just one of them visible, depending on
    // the mode.
    btn_Del->move(btn_Update->pos());
    connect(btn_Load, &LabelButton::clicked, this, &ucOprtData::ClickLoadWeb);
    connect(btn_Update, &LabelButton::clicked, this, &ucOprtData::ClickLoadLoc);
    connect(btn_Del, &LabelButton::clicked, this, &ucOprtData::ClickDel);
    btn_Load->setToolTip(QStringLiteral("下载所选数据，完成后安装到手机"));
    btn_Update->setToolTip(QStringLiteral("把电脑上已下载的数据安装到手机"));
    btn_Del->setToolTip(QStringLiteral("从手机上删除所选数据"));

    // In place of the list after a load that failed: what it met, and a new try.
    pnl_LoadFailed = new QFrame(this);
    // Covers exactly the tree's area; ShowData shows either the tree or this panel.
    pnl_LoadFailed->setGeometry(tree_DataVer->geometry());
    pnl_LoadFailed->setStyleSheet(
        QStringLiteral("QFrame#loadFailed { background: white; border: 1px solid #a0a0a0; }"));
    // The style sheet selects by this name. A rule for QFrame alone would also give the label
    // inside a border, because QLabel is a QFrame.
    pnl_LoadFailed->setObjectName(QStringLiteral("loadFailed"));
    lbl_LoadFailed = new QLabel(pnl_LoadFailed);
    lbl_LoadFailed->setGeometry(20, 60, pnl_LoadFailed->width() - 40, 110);
    lbl_LoadFailed->setFont(KsFont(10.5));
    lbl_LoadFailed->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    lbl_LoadFailed->setWordWrap(true);
    lbl_LoadFailed->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btn_Reload = new LabelButton(pnl_LoadFailed);
    btn_Reload->setGeometry((pnl_LoadFailed->width() - 76) / 2, 185, 76, 25);
    btn_Reload->SetText(QStringLiteral("重新获取"));
    btn_Reload->setFont(KsFont(10.5));
    btn_Reload->SetImages(10, 11);
    btn_Reload->setToolTip(QStringLiteral("再次向服务器获取数据信息"));
    connect(btn_Reload, &LabelButton::clicked, this, &ucOprtData::ClickReload);
    pnl_LoadFailed->hide();

    // Reading order: the cancel link at the top right, the choice, the list, the buttons.
    ControlEx::ChainTabOrder(
        {btn_Cancel, chk_All, chk_Invert, tree_DataVer, btn_Reload, btn_Load, btn_Update, btn_Del});

    // Skin images 20, 21 and 22 become the icons 0, 1 and 2, the same numbers m_chooser->Value
    // gives for a row.
    for (int k = 0; k < 3; ++k)
        img_Check[k] = QIcon(SkinImage(20 + k));
}

// Defined here, where DataTree is complete, since the conversion to QTreeWidget needs to know its
// base class.
QTreeWidget* ucOprtData::Tree() const { return tree_DataVer; }
QLabel* ucOprtData::CancelLink() const { return btn_Cancel; }
QLabel* ucOprtData::InvertLink() const { return chk_Invert; }

// Refers straight into the current catalogue. It must not be kept across a load, which frees and
// rebuilds the records.
tagKSDataInfo& ucOprtData::Info() const { return m_seal.stOprtData.pCurData->stDataInfo; }

// True only for the download step of install mode; neither the install that follows nor a delete
// counts.
std::int32_t ucOprtData::IsLoadWebData() const {
    return m_bOperating && m_OnStep == STEP_DOWNLOAD && m_nOperate == OPRT_INSTALL ? 1 : 0;
}

// The records keep separate choices for install and delete, and m_nCheck, set by FillTree, says
// which of them applies.
std::int32_t ucOprtData::SelectState() const { return Info().nCheckState[m_nCheck]; }

bool ucOprtData::ChoosingAllowed() const {
    // No choosing during a step, because the worker is using the same records.
    if (m_bOperating)
        return false;
    // After a successful download the choice stays what was downloaded.
    return !(m_nOperate == OPRT_INSTALL && m_OnStep == STEP_INSTALL && Info().nDataNum != 1);
}

// ---- showing ---------------------------------------------------------------------

void ucOprtData::ShowData(std::int32_t nOperate) {
    // Has to come before HideProgress, which picks the cancel link's text by the mode.
    m_nOperate = nOperate;
    HideProgress();
    // Each new showing starts over: the next install goes through the download step first, even if
    // one has been done before.
    m_OnStep = STEP_DOWNLOAD;
    // The mode's buttons, also while the list waits for the catalogue.
    const bool install = m_nOperate == OPRT_INSTALL;
    btn_Load->setVisible(install);
    btn_Update->setVisible(install);
    btn_Del->setVisible(!install);
    // A failure counts only when no load is running, so the text of an earlier attempt does not
    // cover a new one.
    const bool failed = !m_seal.bCheckData && !m_seal.stCityListFailure.text.empty();
    pnl_LoadFailed->setVisible(failed);
    tree_DataVer->setVisible(!failed);
    lbl_DataVer->setVisible(!failed);
    chk_All->setVisible(!failed);
    if (m_seal.bCheckData || failed) {
        // The load frees and rebuilds the records: nothing may point into them now.
        m_chooser.reset();
        // From here on clicks, the plan line and row updates stop at the missing m_chooser, so old
        // rows can stay on screen during a load without being used.
        ControlEx::SetAutoText(lbl_DataVer, QStringLiteral("正在获取数据信息..."));
        lbl_Plan->hide();
        for (LabelButton* b : {btn_Load, btn_Update, btn_Del})
            b->setEnabled(false);
        if (failed)
            ShowLoadFailed();
        return;
    }
    ControlEx::SetAutoText(lbl_DataVer, QStringLiteral("最新版本号：") + Wide(Info().szVer));
    for (LabelButton* b : {btn_Load, btn_Update, btn_Del})
        b->setEnabled(true);
    FillTree();
}

// The phone was not looked at: the list would claim what nobody knows.
void ucOprtData::ShowLoadFailed() {
    // Clearing the tree deletes the rows, so the tables that point to them are emptied with it.
    tree_DataVer->clear();
    m_rowOfRecord.clear();
    m_placeOf.clear();
    chk_Invert->hide();
    // With no chooser this simply unticks the select-all box.
    ShowCheckState();
    QString text = QString::fromStdU16String(InertText(m_seal.stCityListFailure.text));
    const std::u16string reason = m_seal.stCityListFailure.Reason();
    if (!reason.empty())
        text += QStringLiteral("\n原因：") + QString::fromStdU16String(InertText(reason));
    lbl_LoadFailed->setText(text);
}

void ucOprtData::ClickReload() {
    if (m_seal.bCheckData || m_bOperating)
        return;
    // The shared pointer keeps the disk object alive while its name is read, even if the device is
    // removed at that moment.
    const std::shared_ptr<CUDisk> disk = RetainUDisk(m_seal.stOprtData.pDevice.load());
    if (!disk) {
        m_seal.ShowMsg(u"您还未连接设备", 1);
        return;
    }
    m_seal.StartCityList(U16View(disk->m_cUName));
}

void ucOprtData::HideProgress() {
    // Only the bar is hidden; the empty track behind it stays visible.
    for (QWidget* w : {static_cast<QWidget*>(lbl_Info), static_cast<QWidget*>(lbl_TotalSize),
                       static_cast<QWidget*>(lbl_Speed), pic_Prg, static_cast<QWidget*>(lbl_Percent)})
        w->hide();
    // A disabled link also makes ClickCancel return, so nothing can be aborted between steps.
    btn_Cancel->setEnabled(false);
    ControlEx::SetAutoText(
        btn_Cancel, m_nOperate == OPRT_INSTALL ? QStringLiteral("取消下载") : QStringLiteral("取消删除"));
}

void ucOprtData::SetRowImage(QTreeWidgetItem* item, std::int32_t value) {
    // The cast is valid only for a DataRow. The "nothing" row is a plain item with record -1 and
    // must be kept out.
    if (RecordOf(item) >= 0)
        static_cast<DataRow*>(item)->SetImage(value);
}

void ucOprtData::FillTree() {
    const bool install = m_nOperate == OPRT_INSTALL;
    tagKSDataInfo& info = Info();
    // For a delete the first nNeedNum records are left out, the same start that DeleteDetail uses.
    m_nDataStart = install ? 0 : info.nNeedNum;
    m_nCheck = install ? CHECK_INSTALL : CHECK_DELETE;
    chk_Invert->setVisible(info.nDataNum > 2);

    // Painting is off while rows are removed and added, so the list does not flicker; it must be
    // switched on again after the rows are in.
    tree_DataVer->setUpdatesEnabled(false);
    tree_DataVer->clear();
    m_chooser.emplace(info, install ? OPRT_INSTALL : OPRT_DELETE);
    const auto count = static_cast<std::size_t>(std::max(0, info.nDataNum));
    // Records without a row keep a null pointer here and {-1, -1} in m_placeOf, so users of the
    // first table have to test for null.
    m_rowOfRecord.assign(count, nullptr);
    m_placeOf.assign(count, {-1, -1});

    const tagKSDataVer* recs = info.pDataVers.get();
    // Makes one row and enters it in both tables. The third group, for example, gets the place {2,
    // -1} and its first child {2, 0}, which are the arguments NodeClick later gives to
    // m_chooser->Click.
    auto makeRow = [&](int i, int rowPos, int child, std::int64_t size) {
        const tagKSDataVer& rec = recs[i];
        QString text;
        QColor colour = Qt::black;
        if (install) {
            StateLook(rec, text, colour);
        } else if (info.nDataNum == 1 || (i == 1 && info.nDataNum == 2)) {
            // In delete mode, a single record, or the second of two, shows details of the version
            // on the phone in place of its name.
            char16_t szInfo[KS_MAX_PATH] = {};
            GetVerInfo(0, rec.szPNDVer, szInfo, KS_MAX_PATH);
            text = Wide(szInfo);
        } else {
            text = Wide(rec.szName);
        }
        // Black is passed as an invalid colour, which DataRow turns into the view's normal text
        // colour.
        auto* item = new DataRow(i, text, QString::fromUtf8(GetDataSizeStr(size)),
                                 colour == Qt::black ? QColor() : colour, img_Check);
        m_rowOfRecord[static_cast<std::size_t>(i)] = item;
        m_placeOf[static_cast<std::size_t>(i)] = {rowPos, child};
        SetRowImage(item, m_chooser->Value(i));
        return item;
    };
    QList<QTreeWidgetItem*> tops;
    const auto& rows = m_chooser->Rows();
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const int index = rows[static_cast<std::size_t>(r)].index;
        const auto& kids = rows[static_cast<std::size_t>(r)].children;
        // A top row shows the size RowSize works out from the record and its children; the
        // children show their own nSize.
        QTreeWidgetItem* top = makeRow(index, r, -1, kestrel::RowSize(recs, index, kids));
        for (int c = 0; c < static_cast<int>(kids.size()); ++c)
            top->addChild(makeRow(kids[static_cast<std::size_t>(c)], r, c,
                                  recs[kids[static_cast<std::size_t>(c)]].nSize));
        tops.append(top);
    }
    tree_DataVer->addTopLevelItems(tops);
    // Only items already in the tree can be expanded, so this follows addTopLevelItems.
    tree_DataVer->expandAll();
    CheckAll();
    tree_DataVer->setUpdatesEnabled(true);

    if (tops.isEmpty()) {
        auto* none = new QTreeWidgetItem(QStringList{QStringLiteral("手机没有可删除数据")});
        // Marks the row as one without a record, so clicks and image updates pass it by.
        none->setData(0, kRecordRole, -1);
        tree_DataVer->addTopLevelItem(none);
    }
    ShowPlan();
}

void ucOprtData::ShowPlan() {
    // The plan belongs to the choice before an install. During a step or a load, or without a
    // chooser, there is nothing to plan or the records may not be read.
    if (m_nOperate != OPRT_INSTALL || m_bOperating || !m_chooser || m_seal.bCheckData) {
        lbl_Plan->hide();
        return;
    }
    const tagKSDataInfo& info = Info();
    std::int64_t need = 0;
    for (int i = 0; i < info.nDataNum; ++i) {
        const tagKSDataVer& rec = info.pDataVers[i];
        // Counts chosen records that still have to be downloaded: sizes 10, 20 and 30, with the 20
        // already on the PC, make 40. On overflow the sum is set to the highest value, and each
        // further addition overflows again and leaves it there.
        if (rec.bCheck[CHECK_INSTALL] == CHOOSE_YES && !OnPc(rec) && rec.szVer[0] && rec.nSize > 0 &&
            __builtin_add_overflow(need, rec.nSize, &need))
            need = INT64_MAX;  // a catalogue of absurd sizes
    }
    const SpaceCheck pc = CheckPcFreeSpace(m_seal.stOprtData, need);
    CDevice* dev = m_seal.stOprtData.pDevice.load();
    // Asked with a need of 0 because only the free space is shown here, not whether the choice
    // fits.
    const SpaceCheck phone = CheckPndFreeSpace(dev, 0);
    const QString unknown = QStringLiteral("未知");
    lbl_Plan->setText(QStringLiteral("所选数据需下载：") + SizeText(need) + QLatin1Char('\n') +
                      QStringLiteral("电脑可用：") + (pc.bKnown ? SizeText(pc.nFree) : unknown) +
                      QStringLiteral("\u3000手机可用：") +
                      (!dev           ? QStringLiteral("未连接")
                       : phone.bKnown ? SizeText(phone.nFree)
                                      : unknown));
    lbl_Plan->show();
}

void ucOprtData::ShowCheckState() {
    static const Qt::CheckState kStates[] = {Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked};
    // The state is an index: 0 is none, 1 all and 2 some. Without a chooser, or with any other
    // value, the box is shown unticked.
    const std::int32_t state = m_chooser ? SelectState() : 0;
    chk_All->setCheckState(kStates[state >= 0 && state < 3 ? state : 0]);
}

void ucOprtData::CheckAll() {
    if (m_chooser)
        m_chooser->CheckAll();
    ShowCheckState();
}

void ucOprtData::RefreshImages() {
    // Goes through the table by record, so children are covered too; null entries are records
    // without a row. The caller must have made sure that m_chooser exists.
    for (QTreeWidgetItem* item : m_rowOfRecord)
        if (item)
            SetRowImage(item, m_chooser->Value(RecordOf(item)));
}

// ---- choosing --------------------------------------------------------------------

int ucOprtData::RecordOf(const QTreeWidgetItem* item) {
    if (!item)
        return -1;
    // An item that has no record role gives an invalid value, which is reported as -1 as well.
    const QVariant v = item->data(0, kRecordRole);
    return v.isValid() ? v.toInt() : -1;
}

// Null both for an index outside the table and for a record that has no row.
QTreeWidgetItem* ucOprtData::RowOf(int record) const {
    if (record < 0 || record >= static_cast<int>(m_rowOfRecord.size()))
        return nullptr;
    return m_rowOfRecord[static_cast<std::size_t>(record)];
}

QRect ucOprtData::CheckRect(QTreeWidgetItem* item) const { return tree_DataVer->CheckRect(item); }

void ucOprtData::NodeClick(QTreeWidgetItem* item) {
    if (m_seal.bCheckData || !m_chooser || !ChoosingAllowed())
        return;
    if (RecordOf(item) < 0)
        return;
    const auto [rowPos, child] = m_placeOf[static_cast<std::size_t>(RecordOf(item))];
    // False means the click changed nothing, so there is nothing to redraw.
    if (!m_chooser->Click(rowPos, child))
        return;
    // A click on a child can change its parent and a click on the parent its children, so the
    // whole group is drawn again, whichever was hit.
    QTreeWidgetItem* top = child < 0 ? item : item->parent();
    SetRowImage(top, m_chooser->Value(RecordOf(top)));
    for (int c = 0; c < top->childCount(); ++c)
        SetRowImage(top->child(c), m_chooser->Value(RecordOf(top->child(c))));
    ShowCheckState();
    ShowPlan();
}

void ucOprtData::AllClick(bool bInvert) {
    // Qt has already changed the tick when the click arrives. If the click is refused,
    // ShowCheckState puts the box back to the real state.
    if (m_seal.bCheckData || !m_chooser || !ChoosingAllowed() || Info().nDataNum <= 0) {
        ShowCheckState();
        return;
    }
    // Read before Toggle changes it: an empty choice means the user now wants everything.
    const bool wantAll = SelectState() == 0;
    const bool any = bInvert ? m_chooser->Invert() : m_chooser->Toggle();
    RefreshImages();
    ShowCheckState();
    ShowPlan();
    // Everything was wanted and still nothing is chosen, so there was no record to take; the user
    // is told that the data is up to date. Inverting gives no such message.
    if (!bInvert && wantAll && !any && m_nOperate == OPRT_INSTALL)
        m_seal.ShowMsg(u"您使用的已经是该软件版本的" + m_seal.stAppStr.strMapData + u"！", 1);
}

// ---- operations ------------------------------------------------------------------

void ucOprtData::RunStep(std::int32_t nOperate, std::int32_t nStep, std::function<void(std::int32_t)> end) {
    // The end function and the two numbers are copied into the worker's lambda, so later changes
    // to m_nOperate do not affect a step under way.
    m_tUpdate.Start([this, nOperate, nStep, end = std::move(end)] {
        CDevice* dev = m_seal.stOprtData.pDevice;
        BeginOprtData(m_seal.stOprtData, dev);
        // Success becomes 1 and failure 0; the end function receives only this, while the text for
        // the user travels through DealMessage.
        const std::int32_t result = Operate(m_seal.stOprtData, dev, 0, nOperate, nStep).ok() ? 1 : 0;
        // The end step touches the panel: it runs on the UI thread while this waits
        // (at exit the host returns without running it).
        if (IHost* host = m_seal.hMainWnd)
            host->RunOnUiThread([end, result] { end(result); });
    });
}

bool ucOprtData::ReadyForPhoneStep() const {
    if (!m_seal.stOprtData.pDevice.load()) {
        m_seal.ShowMsg(u"您还未连接设备", 1);
        return false;
    }
    // Reads the records, so callers must have ruled out a running load before they ask.
    if (SelectState() == 0) {
        m_seal.ShowMsg(u"您还未选数据，请选择！", 1);
        return false;
    }
    return true;
}

void ucOprtData::BeginProgress(const QString& info, const QString& cancel, bool cancellable) {
    // Set before the worker starts and cleared by the step's end function; in between, new steps
    // and choices are refused.
    m_bOperating = 1;
    lbl_Plan->hide();
    ControlEx::SetAutoText(lbl_Info, info);
    lbl_Info->show();
    lbl_Percent->setText(QStringLiteral("0.0%"));
    ControlEx::SetAutoText(btn_Cancel, cancel);
    btn_Cancel->setEnabled(cancellable);
    // The count received so far is the starting point, so bytes from an earlier step do not enter
    // the speed.
    m_rate.Start(kestrel::CRateWindow::Clock::now(), m_seal.stOprtData.stOnlyLoad.GetReceived());
    pic_Prg->resize(0, pic_Prg->height());
    pic_Prg->show();
}

void ucOprtData::ClickLoadWeb() {
    if (m_seal.bCheckData || m_bOperating)
        return;
    if (SelectState() == 0) {
        m_seal.ShowMsg(u"您还未选数据，请选择！", 1);
        return;
    }
    BeginProgress(QStringLiteral("正在检测服务器版本..."), QStringLiteral("取消下载"), true);
    // Shown while still empty because DealMessage fills only labels that are not hidden. The
    // install step leaves this one and the speed hidden, and so gets just the percentage.
    ControlEx::SetAutoText(lbl_TotalSize, QString());
    lbl_TotalSize->show();
    lbl_Speed->clear();
    lbl_Speed->show();
    lbl_Percent->show();

    RunStep(m_nOperate, STEP_DOWNLOAD, [this](std::int32_t result) {
        m_bLoadWeb = result;
        // Must be cleared before ClickLoadLoc is called below, which returns at once while a step
        // is marked as running.
        m_bOperating = 0;
        if (m_bLoadWeb) {
            HideProgress();
            // Tells ClickLoadLoc that the download is done; without it that method would start the
            // download again.
            m_OnStep = STEP_INSTALL;
            // Without the phone the step's own box has said what is left to do.
            if (m_seal.stOprtData.pDevice.load())
                ClickLoadLoc();
        } else {
            ShowData(m_nOperate);
        }
    });
}

void ucOprtData::ClickLoadLoc() {
    if (m_seal.bCheckData || m_bOperating || !ReadyForPhoneStep())
        return;
    // Nothing has been downloaded since the last ShowData, so the download goes first; when it
    // succeeds, it comes back here for the install.
    if (m_OnStep != STEP_INSTALL) {
        ClickLoadWeb();
        return;
    }
    BeginProgress(QString(), QStringLiteral("取消恢复"), true);
    lbl_Percent->show();

    // The result is not needed: DealMessage reports it, and the list is built anew after success
    // and failure alike.
    RunStep(m_nOperate, STEP_INSTALL, [this](std::int32_t) {
        m_bOperating = 0;
        ShowData(m_nOperate);
    });
}

QString ucOprtData::DeleteDetail() const {
    // The records the delete step will remove: chosen, offered by the server, held by the
    // phone (a group has no data of its own).
    const tagKSDataInfo& info = Info();
    QStringList names;
    // A negative nNeedNum starts at 0, and a missing record array ends the loop at once, which
    // leaves the list of names empty.
    for (std::int32_t i = std::max(0, info.nNeedNum); info.pDataVers && i < info.nDataNum; ++i) {
        const tagKSDataVer& r = info.pDataVers[i];
        if (r.bCheck[CHECK_DELETE] != 0 && r.szVer[0] != 0 && r.szPNDVer[0] != 0 && r.nState != STATE_NO_DATA)
            names << QString::fromStdU16String(std::u16string(U16View(r.szName)));
    }
    constexpr int kNamed = 3;
    QString what = names.mid(0, kNamed).join(QStringLiteral("、"));
    // At most three names are written out: five records A to E read "A、B、C等5个".
    if (names.size() > kNamed)
        what += QStringLiteral("等%1个").arg(names.size());
    QString phone;
    // The phone's name and path are known only for a CUDisk; with any other device that part stays
    // empty.
    if (const auto* disk = dynamic_cast<const CUDisk*>(m_seal.stOprtData.pDevice.load()))
        phone = QString::fromStdU16String(std::u16string(U16View(disk->m_szName))) + QStringLiteral("（") +
                QString::fromStdU16String(ToNativePath(U16View(disk->m_cUName))) + QStringLiteral("）");
    // Both texts are put in by a single call, so a "%2" inside the phone's name is not taken for a
    // placeholder.
    return QStringLiteral("将从手机%1删除：%2").arg(phone, what);
}

void ucOprtData::ClickDel() {
    if (m_seal.bCheckData || m_bOperating || !ReadyForPhoneStep())
        return;
    frmMsg box;
    // Any answer but 1 leaves everything as it was; no step has been started yet.
    if (box.ShowWarning(QStringLiteral("请再次确认是否删除？"), DeleteDetail()) != 1)
        return;
    // Cancelling is offered only with more than two records.
    BeginProgress(QString(), QStringLiteral("取消删除"), Info().nDataNum > 2);

    RunStep(OPRT_DELETE, STEP_DOWNLOAD, [this](std::int32_t) {
        m_bOperating = 0;
        ShowData(OPRT_DELETE);
    });
}

void ucOprtData::ClickCancel() {
    if (!btn_Cancel->isEnabled())
        return;
    // Switched off at once, so a step is aborted at most once; the next BeginProgress decides
    // about it again.
    btn_Cancel->setEnabled(false);
    // Only asks the step to stop. m_bOperating stays set until the worker returns and the end
    // function runs.
    AbortOprtData(m_seal.stOprtData, m_seal.stOprtData.pDevice);
}

// ---- progress --------------------------------------------------------------------

void ucOprtData::DealMessage(std::int32_t nWparam, std::int32_t nLParam) {
    const tagUMsg& msg = m_seal.stOprtData.stMsg;
    // The result of a step is shown even when no progress was ever reported: a failure
    // must not pass in silence.
    if (nLParam == MSG_DONE || nLParam == MSG_FAIL) {
        // A phone just written to can be let go of from the box that says it is done.
        auto* main = dynamic_cast<frmMainWnd*>(m_seal.frmMainWnd);
        // The end of a step has three boxes: done with a phone connected goes to the main window's
        // own, done without one adds a note if the phone is still awaited, and a failure brings
        // the reason.
        if (nLParam == MSG_DONE && main && m_seal.stOprtData.pDevice.load())
            main->ShowDoneMsg(InertText(U16View(msg.szText)));
        else if (nLParam == MSG_DONE)
            m_seal.ShowMsg(InertText(U16View(msg.szText)), 1,
                           m_seal.stOprtData.bAwaitPhone ? kestrel::kAwaitPhoneNote : std::u16string_view());
        else
            m_seal.ShowMsg(InertText(U16View(msg.szText)), 1,
                           kestrel::StepFailureNote(m_seal.stOprtData, U16View(msg.szText)));
        return;
    }
    const std::int64_t total = msg.nTotalSize;
    // Without a total there is no share to compute, and the division below would be by zero.
    if (total == 0)
        return;
    // Held to the total so that the bar cannot leave its track: 120 of 100 counts as 100, while 25
    // of 100 makes the bar 127 of 508 pixels wide.
    const std::int64_t done = std::min<std::int64_t>(msg.nCurSize, total);
    const double r = static_cast<double>(done) / static_cast<double>(total);
    pic_Prg->resize(static_cast<int>(pnl_Prg->width() * r), pic_Prg->height());
    // isHidden asks whether this label itself was hidden, so it also gives the right answer while
    // the whole panel is not on screen.
    if (!lbl_TotalSize->isHidden())
        ControlEx::SetAutoText(lbl_TotalSize,
                               QStringLiteral("总计下载大小：") + QString::fromUtf8(GetDataSizeStr(total)));
    if (!lbl_Percent->isHidden())
        lbl_Percent->setText(QString::fromUtf8(kestrel::PercentText(r)));

    switch (nLParam) {
    case MSG_TEXT:
        ControlEx::SetAutoText(lbl_Info, Wide(msg.szText));
        ChangeNodeState(nWparam);
        break;
    case MSG_LOAD:
        if (!lbl_Info->isHidden()) {
            const kestrel::DownloadRate rate = m_rate.Sample(
                kestrel::CRateWindow::Clock::now(), m_seal.stOprtData.stOnlyLoad.GetReceived(), total - done);
            const QString unknown = QString::fromUtf8(kestrel::kRateUnknownText);
            // Until a speed is measured (or while nothing flows) the time left is not known;
            // a 0 would say the download is over.
            ControlEx::SetAutoText(
                lbl_Info, rate.seconds < 0
                              ? QStringLiteral("剩余时间") + unknown + QStringLiteral("，可以将手机拔出")
                              : QStringLiteral("将花费") + QString::fromUtf8(kestrel::Clock(rate.seconds)) +
                                    QStringLiteral("时间下载到电脑，可以将手机拔出"));
            if (!lbl_Speed->isHidden())
                lbl_Speed->setText(rate.speed < 0 ? QStringLiteral("速度：") + unknown
                                                  : QString::fromUtf8(kestrel::SpeedText(rate.speed)));
        }
        break;
    case MSG_ITEM:
        ChangeNodeState(nWparam);
        break;
    default:
        break;
    }
}

void ucOprtData::ChangeNodeState(std::int32_t n) {
    const tagKSDataInfo& info = Info();
    // The number comes with a message, so it is checked against the catalogue as it is now before
    // it is used as an index.
    if (n < 0 || n >= info.nDataNum || !m_chooser)
        return;
    QTreeWidgetItem* item = RowOf(n);
    // In delete mode the rows carry other texts, which StateLook would replace with the install
    // wording.
    if (!item || m_nOperate != OPRT_INSTALL)
        return;
    QString text;
    QColor colour;
    StateLook(info.pDataVers[n], text, colour);
    static_cast<DataRow*>(item)->Set(text, colour, m_chooser->Value(n));
    // A change in a child can alter what its group shows, so the parent's image is fetched again.
    if (QTreeWidgetItem* top = item->parent())
        SetRowImage(top, m_chooser->Value(RecordOf(top)));
}
