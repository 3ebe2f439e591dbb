/*
 * Lets the user edit the service addresses stored under [Web], try them against the servers and
 * save them. A row number ties everything together: it selects the entry in kServiceRows, the
 * widgets in m_rows and the line a test result goes to. On each edit AddressError decides, through
 * Check, what stands under the box and, through FreshButtons, which buttons work. A test gives
 * each usable address a client of its own on a worker; Ask turns the reply into a Probe, and
 * EndTest, back on the UI thread, counts m_nPending down to zero. Save refuses wrong addresses,
 * creates a missing file in the user's folder from the one read at the start, writes the keys and
 * reads them back.
 */
#include "ui/frmServerSet.h"

#include "app/ServiceHint.h"
#include "core/FdIo.h"
#include "core/Ini.h"
#include "core/Text.h"
#include "net/download/Url.h"
#include "net/webservice/WebGlobal.h"
#include "ui/UiFont.h"
#include "ui/frmMsg.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

namespace {

struct ServiceRow {
    kestrel::WebService which;
    // The key under [Web]. The dialog reads and writes through this one field, so a changed
    // spelling would leave addresses already stored unread.
    const char16_t* key;
    // UTF-8 text; it has to go through QString::fromUtf8 before it is shown.
    const char* name;
};

// In the order of importance: without map data the program has nothing to do.
constexpr ServiceRow kServiceRows[frmServerSet::kRows] = {
    {kestrel::WebService::MapData, u"MapData", "地图数据服务"},
    {kestrel::WebService::Weather, u"Weather", "天气服务"},
    {kestrel::WebService::Regist, u"Regist", "注册和登录服务"},
    {kestrel::WebService::Advice, u"Advice", "意见反馈服务"},
};

// The row is not checked here: callers keep it within 0 to kRows - 1.
const ServiceRow& ServiceOf(int row) { return kServiceRows[static_cast<std::size_t>(row)]; }

// The view is copied into a string first, because fromStdU16String takes a std::u16string.
QString AsQString(std::u16string_view s) { return QString::fromStdU16String(std::u16string(s)); }

// A key that is not in the file gives the empty default, so an unset service appears as an empty
// box. The result is trimmed just as the boxes are in Save, which compares the two after writing.
QString ReadAddress(const std::u16string& path, const char16_t* key) {
    CIni ini;
    ini.SetPath(path);
    char16_t value[KS_MAX_PATH] = {};
    ini.Read(u"Web", key, u"", value, KS_MAX_PATH);
    return AsQString(U16View(value)).trimmed();
}

// What a map data query to one address tells: the catalogue for the map data service,
// for the others whether anything that speaks the service's XML answered.
struct Probe {
    // The sentence shown under the address; good only decides whether EndTest paints it green or
    // red.
    QString text;
    bool good = false;
};

// Runs on the worker thread, so it touches no widget and hands its finding back by value. The
// tests go from the clearest result to the vaguest: a catalogue, a reply status, an answer with an
// error in it, and at last no connection.
Probe Ask(CWebGlobal& client, bool mapData) {
    const kestrel::Result<MapDataList> list = client.GetMapDataInfo(u"");
    const kestrel::Failure& failure = list.error();
    const std::u16string& err = failure.text;
    if (list)
        return {QStringLiteral("连接成功：数据版本 %1，共 %2 个数据包")
                    .arg(AsQString(list->version))
                    .arg(list->nDataNum),
                true};
    // Tested before the transience, so a failure that carries a status counts as bad even if its
    // class is None. A status of 404 reads as "服务器回复状态 404：" followed by the failure text.
    if (failure.status != 0)
        return {QStringLiteral("服务器回复状态 %1：%2").arg(failure.status).arg(AsQString(err)), false};
    // An XML answer came: the address works; for the map data service the answer tells
    // why there is no catalogue (an engine version it asks for, say).
    if (failure.transience == kestrel::FailureClass::None)
        return {mapData ? QStringLiteral("服务器有应答：") + AsQString(err) : QStringLiteral("服务器有应答"),
                true};
    return {QStringLiteral("连接失败：") + AsQString(err), false};
}

}  // namespace

frmServerSet::frmServerSet(std::u16string used, std::u16string own, QWidget* parent)
    : QDialog(parent), m_used(std::move(used)), m_own(std::move(own)) {
    setWindowTitle(QStringLiteral("服务器设置"));
    setModal(true);
    setFont(KsFont(10.5));

    auto* intro = new QLabel(
        QStringLiteral("程序从Tessera.ini的[Web]中读取以下服务地址。地址以 http:// 或 https:// 开头；"
                       "不填写的服务无法使用。"),
        this);
    intro->setWordWrap(true);
    // This label has two uses: it names the target file until a save fails, then it shows the
    // reason in red.
    m_file = new QLabel(QStringLiteral("保存到：") + AsQString(ToNativePath(m_own)), this);
    m_file->setWordWrap(true);
    m_file->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->setVerticalSpacing(2);
    for (int row = 0; row < kRows; ++row) {
        const ServiceRow& s = ServiceOf(row);
        Row& r = m_rows[static_cast<std::size_t>(row)];
        auto* name = new QLabel(QString::fromUtf8(s.name) + QStringLiteral("："), this);
        // The boxes start with what the program read at its start, even though a save goes to
        // m_own. The text is set before textChanged is connected, so this does not run Check.
        r.edit = new QLineEdit(ReadAddress(m_used, s.key), this);
        r.edit->setPlaceholderText(QStringLiteral("http://主机:端口/路径"));
        r.edit->setAccessibleName(QString::fromUtf8(s.name));
        r.edit->setMinimumWidth(360);
        name->setBuddy(r.edit);
        r.status = new QLabel(this);
        r.status->setWordWrap(true);
        // Room for one line of text is kept while the status is empty, so the rows below do not
        // jump when a message appears.
        r.status->setMinimumHeight(r.status->fontMetrics().height());
        // Each service takes two grid rows: row 2, for example, has its name and box in grid row 4
        // and its status in grid row 5.
        grid->addWidget(name, row * 2, 0);
        grid->addWidget(r.edit, row * 2, 1);
        grid->addWidget(r.status, row * 2 + 1, 1);
        connect(r.edit, &QLineEdit::textChanged, this, [this, row] {
            Check(row);
            FreshButtons();
        });
    }

    m_test = new QPushButton(QStringLiteral("测试连接"), this);
    // Without autoDefault the button does not take over the Enter key when it has the focus; Enter
    // stays with the save button.
    m_test->setAutoDefault(false);
    m_save = new QPushButton(QStringLiteral("保存"), this);
    m_save->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setAutoDefault(false);
    connect(m_test, &QPushButton::clicked, this, [this] { StartTest(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The dialog closes only after a save that worked. Otherwise it stays open with the typed
    // addresses, so the user can correct them or try again.
    connect(m_save, &QPushButton::clicked, this, [this] {
        QString error;
        if (Save(&error)) {
            accept();
            return;
        }
        m_file->setText(error);
        QPalette pal = m_file->palette();
        pal.setColor(QPalette::WindowText, Qt::red);
        m_file->setPalette(pal);
    });

    auto* foot = new QHBoxLayout;
    foot->addWidget(m_test);
    foot->addStretch(1);
    foot->addWidget(m_save);
    foot->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(grid);
    layout->addWidget(m_file);
    layout->addStretch(1);
    layout->addLayout(foot);

    // The first texts were set before the signal was connected, so the status lines and the
    // buttons get their first state here.
    for (int row = 0; row < kRows; ++row)
        Check(row);
    FreshButtons();
}

// The workers hold this, so they must be joined before the members go. All clients are told to
// stop before the one join; results still queued for this object are dropped by Qt when it is
// destroyed.
frmServerSet::~frmServerSet() {
    // A request on its way ends at once, so the join is short.
    for (const auto& client : m_clients)
        client->bAbort = true;
    m_tTest.Join();
}

// The first address takes typing at once.
void frmServerSet::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    m_rows[0].edit->setFocus(Qt::ActiveWindowFocusReason);
}

// An empty result means usable or empty, so callers that need a real address must test for
// emptiness themselves. It depends on the text alone and can be called without a dialog.
QString frmServerSet::AddressError(const QString& text) {
    const QString address = text.trimmed();
    if (address.isEmpty())
        return {};
    if (address.contains(QLatin1Char(' ')))
        return QStringLiteral("地址中不能有空格");
    switch (kestrel::ReadHttpUrl(address.toStdString()).fault) {
    case kestrel::UrlFault::None:
    // NoSlash is accepted just like None.
    case kestrel::UrlFault::NoSlash:
        return {};
    case kestrel::UrlFault::Scheme:
        return QStringLiteral("地址须以 http:// 或 https:// 开头");
    case kestrel::UrlFault::Port:
        return QStringLiteral("端口须是 1 到 65535 之间的数字");
    case kestrel::UrlFault::Host:
        return QStringLiteral("缺少主机名，或主机名无效");
    // Leaves the switch for the general message below, which also serves any fault that has no
    // case here.
    case kestrel::UrlFault::Malformed:
        break;
    }
    return QStringLiteral("地址的格式无效");
}

void frmServerSet::SetStatus(int row, const QString& text, Tone tone) {
    QLabel* status = StatusLabel(row);
    status->setText(text);
    // The palette is copied, changed and set again; only the text colour differs from what the
    // label had.
    QPalette pal = status->palette();
    pal.setColor(QPalette::WindowText, tone == Tone::Error  ? QColor(Qt::red)
                                       : tone == Tone::Good ? QColor(0, 128, 0)
                                                            : QColor(0x80, 0x80, 0x80));
    status->setPalette(pal);
}

// AddressError is also silent about an empty address, so the second branch is needed to tell unset
// from usable. A usable address clears the line, which also removes the result of an earlier test
// once the text is edited.
void frmServerSet::Check(int row) {
    const QString address = AddressBox(row)->text().trimmed();
    if (const QString error = AddressError(address); !error.isEmpty())
        SetStatus(row, error, Tone::Error);
    else if (address.isEmpty())
        SetStatus(row, QStringLiteral("未填写：该服务无法使用"), Tone::Plain);
    else
        SetStatus(row, QString(), Tone::Plain);
}

// Saving needs no wrong address, and empty ones do not stand in its way. Testing needs at least
// one usable address and no test under way. With one good, one wrong and two empty boxes, the test
// button works and the save button does not.
void frmServerSet::FreshButtons() {
    bool wrong = false;
    bool any = false;
    for (int row = 0; row < kRows; ++row) {
        const QString address = AddressBox(row)->text().trimmed();
        wrong = wrong || !AddressError(address).isEmpty();
        any = any || (!address.isEmpty() && AddressError(address).isEmpty());
    }
    m_save->setEnabled(!wrong);
    m_test->setEnabled(any && !m_bTesting);
    m_test->setText(m_bTesting ? QStringLiteral("正在测试…") : QStringLiteral("测试连接"));
}

void frmServerSet::StartTest() {
    if (m_bTesting)
        return;
    // No test is running here, so the clients of the last one have all reported and can go.
    m_clients.clear();
    for (int row = 0; row < kRows; ++row) {
        const QString address = AddressBox(row)->text().trimmed();
        if (address.isEmpty() || !AddressError(address).isEmpty())
            continue;
        SetStatus(row, QStringLiteral("正在连接…"), Tone::Plain);
        // Counted on the UI thread, where EndTest also counts down. EndTest arrives as a queued
        // call, so it cannot run before this loop is through and needs no lock.
        ++m_nPending;
        // A client of its own: the running program's addresses stay as they were read.
        auto client = std::make_shared<CWebGlobal>();
        // Whatever service the row stands for, its address goes into the MapData slot, because the
        // map data query is the one Ask sends.
        client->stWebUrl.MapData = address.toStdU16String();
        m_clients.push_back(client);
        // The lambda holds the client by shared pointer for as long as it runs; m_clients holds it
        // too, so that the destructor can reach bAbort.
        m_tTest.Start([this, row, client] {
            const Probe probe = Ask(*client, row == 0);
            // The queued call takes the result to the UI thread, the only place where the labels
            // may be changed.
            QMetaObject::invokeMethod(
                this, [this, row, probe] { EndTest(row, probe.text, probe.good); }, Qt::QueuedConnection);
        });
    }
    // If no address was usable nothing was started, and the dialog must not wait for an EndTest
    // that would not come.
    m_bTesting = m_nPending > 0;
    FreshButtons();
}

// Called once for each address asked. With three of them m_nPending goes 3, 2, 1, 0, and only the
// third call gets past the return to end the test. The signal goes out last, when the buttons are
// already up to date.
void frmServerSet::EndTest(int row, const QString& text, bool answered) {
    SetStatus(row, text, answered ? Tone::Good : Tone::Error);
    if (--m_nPending > 0)
        return;
    m_bTesting = false;
    m_tTest.Ended();
    FreshButtons();
    emit testFinished();
}

bool frmServerSet::Save(QString* error) {
    // The check comes before the first access to a file, so a wrong address leaves the disk as it
    // was.
    for (int row = 0; row < kRows; ++row)
        if (!AddressError(AddressBox(row)->text()).isEmpty()) {
            *error = QStringLiteral("请先改正标红的地址。");
            return false;
        }
    const std::string own = ToFsPath(m_own);
    const QString shown = AsQString(ToNativePath(m_own));
    // The file read at the start keeps its other settings and comments in the new one.
    if (m_used != m_own && !QFileInfo::exists(QString::fromStdString(own))) {
        QFile used(QString::fromStdString(ToFsPath(m_used)));
        // Stays empty when the used file cannot be opened; the new file then begins empty and
        // receives just the addresses.
        QByteArray bytes;
        if (used.open(QIODevice::ReadOnly))
            bytes = used.readAll();
        // The length is passed along, so the bytes are copied as they are, even with zeros among
        // them. The error text is built from errno, which must be read before another call can
        // change it.
        if (!ReplaceFile(own, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
            *error =
                QStringLiteral("无法写入%1：%2").arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    CIni ini;
    ini.SetPath(m_own);
    // Empty boxes are written as well, so that clearing an address removes the stored one. Text is
    // trimmed here and in the comparison below; otherwise a blank at the end would look like a
    // failed write.
    for (int row = 0; row < kRows; ++row)
        ini.Write(u"Web", ServiceOf(row).key, AddressBox(row)->text().trimmed().toStdU16String());
    // The file's functions report nothing: what reads back is what was written.
    for (int row = 0; row < kRows; ++row)
        if (ReadAddress(m_own, ServiceOf(row).key) != AddressBox(row)->text().trimmed()) {
            *error = QStringLiteral("无法写入%1，请检查该文件是否只读。").arg(shown);
            return false;
        }
    return true;
}

// True means that new addresses are in the file, not that they are in use: the running program
// keeps its own until it is started again.
bool ShowServerSettings(const CKSeal& seal, QWidget* parent) {
    // The user's program folder is where Config.ini lies.
    const std::u16string& config = seal.stUserConf.GetPath();
    // Paths have backslashes here, so "C:\a\Config.ini" gives "C:\a\Tessera.ini".
    const std::size_t cut = config.rfind(u'\\');
    const std::u16string own = config.substr(0, cut == std::u16string::npos ? 0 : cut) + u"\\Tessera.ini";
    frmServerSet dialog(seal.stAppConf.GetPath(), own, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    frmMsg box;
    box.ShowMsg(
        QStringLiteral("服务器设置已保存到%1，重新启动程序后生效。").arg(AsQString(ToNativePath(own))), 1);
    return true;
}

bool NoteBlamesAddress(std::u16string_view note, std::u16string_view missingReason,
                       std::u16string_view address) {
    // With an address missing, its hint alone decides and the address argument is not looked at.
    if (!missingReason.empty())
        return note.find(missingReason) != std::u16string_view::npos;
    // The empty address must be ruled out first, since the search text would shrink to the bare
    // prefix "地址 " and match notes about other addresses.
    return !address.empty() && note.find(u"地址 " + std::u16string(address)) != std::u16string_view::npos;
}
