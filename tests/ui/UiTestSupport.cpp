/*
 * Prepares what a UI test needs around it: a program folder announced through the environment, a
 * shown main window behind the instance lock, skin bytes, and answers to modal boxes. ValidSkin
 * draws its images with TestPng and lets RawSkin lay out the bytes. OnNextModal has to be called
 * before the step that opens a box, since that step does not return until the box is answered;
 * AnswerBox can then serve as the action.
 */
#include "UiTestSupport.h"

#include "ui/LabelButton.h"
#include "ui/SingleInstance.h"
#include "ui/UiFont.h"
#include "ui/frmMainWnd.h"
#include "ui/frmMsg.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QtEndian>
#include <memory>

DemoAppDir::DemoAppDir(const QByteArray& tessera) {
    QFile::copy(QStringLiteral(KESTREL_SKIN_FILE), m_dir.filePath(QStringLiteral("WinImg.dat")));
    QFile ini(m_dir.filePath(QStringLiteral("Tessera.ini")));
    if (ini.open(QIODevice::WriteOnly))
        ini.write(tessera.isEmpty() ? QByteArray("[Web]\n") : tessera);
    // the desktop shortcut counts as made: tests leave the user's desktop alone
    QFile conf(m_dir.filePath(QStringLiteral("Config.ini")));
    if (conf.open(QIODevice::WriteOnly))
        conf.write("[Config]\nCreateLnk=1\n");
    m_oldEnv = qgetenv("KESTREL_APP_DIR");
    qputenv("KESTREL_APP_DIR", m_dir.path().toLocal8Bit());
}

DemoAppDir::~DemoAppDir() {
    // qgetenv gives an empty array both for an unset and for an empty variable, so either case
    // ends as unset.
    if (m_oldEnv.isEmpty())
        qunsetenv("KESTREL_APP_DIR");
    else
        qputenv("KESTREL_APP_DIR", m_oldEnv);
}

MainWindowFixture::MainWindowFixture() = default;

MainWindowFixture::~MainWindowFixture() { Close(); }

void MainWindowFixture::Open(const QString& lockDir) {
    m_instance = std::make_unique<SingleInstance>(lockDir);
    // A failed check returns from Open at once, so without the lock no window is built and the
    // global pointer is not set.
    QCOMPARE(m_instance->Acquire(), SingleInstance::Result::Held);
    g_pSingleInstance = m_instance.get();
    // Set before the window is built, so that its widgets start out with this font.
    QApplication::setFont(KsFont(9));
    m_wnd = new frmMainWnd;
    m_wnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_wnd));
    QApplication::setActiveWindow(m_wnd);
}

void MainWindowFixture::Close() {
    // The window's end stops the engine.
    delete m_wnd;
    // The destructor calls Close again; deleting a null pointer does nothing, so an earlier
    // explicit Close is harmless. The lock object outlives the window in both cases.
    m_wnd = nullptr;
}

// PNG is lossless and the image has no alpha channel, so tests can compare exact pixels: 0xff0000
// comes back as (255, 0, 0).
QByteArray TestPng(int w, int h, unsigned rgb) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor::fromRgb(rgb));
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return png;
}

namespace {
// Fixes the byte order whatever the host: 26 is written as 1a 00 00 00.
void PutInt32(QByteArray& out, qint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
}  // namespace

// Nothing is checked or corrected, so the count may disagree with the entries and the offsets may
// point anywhere; the malformed packages depend on this.
QByteArray RawSkin(int count, const std::vector<std::pair<int, int>>& entries, const QByteArray& blob) {
    QByteArray out;
    PutInt32(out, count);
    for (const auto& [offset, length] : entries) {
        PutInt32(out, offset);
        PutInt32(out, length);
    }
    out.append(blob);
    return out;
}

QByteArray ValidSkin() {
    // Payloads stored back to front, to show the order in the file does not matter.
    std::vector<QByteArray> pngs;
    for (int k = 0; k < 26; ++k)
        pngs.push_back(TestPng(k + 1, 2, 0x101010u * static_cast<unsigned>(k)));
    const int start = 4 + 26 * 8;
    QByteArray blob;
    std::vector<std::pair<int, int>> entries(26);
    for (int k = 25; k >= 0; --k) {
        // The blob's size before the append is this image's offset. Image 25 therefore starts at
        // 212, image 24 right behind it, and image 0 comes last.
        entries[static_cast<std::size_t>(k)] = {start + static_cast<int>(blob.size()),
                                                static_cast<int>(pngs[static_cast<std::size_t>(k)].size())};
        blob.append(pngs[static_cast<std::size_t>(k)]);
    }
    return RawSkin(26, entries, blob);
}

void OnNextModal(std::function<void(QWidget*)> act, std::function<bool(QWidget*)> filter) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act = std::move(act), filter = std::move(filter)] {
        QWidget* modal = QApplication::activeModalWidget();
        // A box that is not yet visible or that the filter rejects leaves the timer running, so
        // the handler stays armed until one fits.
        if (!modal || !modal->isVisible() || (filter && !filter(modal)))
            return;
        // Stopped before act runs, because act may enter another event loop where a further tick
        // would call it twice. Deletion is deferred since this lambda belongs to the timer's own
        // connection.
        poll->stop();
        poll->deleteLater();
        act(modal);
    });
    poll->start();
}

namespace {

// Where a key typed into the box goes, whether or not the platform made it active.
QWidget* Focused(QWidget* box) { return box->focusWidget() ? box->focusWidget() : box; }

}  // namespace

bool AnswerBox(frmMsg* box, const QString& action) {
    bool reachedYes = true;
    if (action == "enter") {
        QTest::keyClick(Focused(box), Qt::Key_Return);
    } else if (action == "keypad") {
        QTest::keyClick(Focused(box), Qt::Key_Enter, Qt::KeypadModifier);
    } else if (action == "space") {
        QTest::keyClick(Focused(box), Qt::Key_Space);
    } else if (action == "escape") {
        QTest::keyClick(box, Qt::Key_Escape);
    } else if (action.startsWith("tab")) {
        // Four presses at most, so a box whose focus never gets to the button cannot hang the
        // test. The final key goes to whatever has the focus, even when the result is false.
        for (int i = 0; i < 4 && box->focusWidget() != box->YesButton(); ++i)
            QTest::keyClick(Focused(box), Qt::Key_Tab);
        reachedYes = box->focusWidget() == box->YesButton();
        QTest::keyClick(Focused(box), action.endsWith("enter") ? Qt::Key_Return : Qt::Key_Space);
    } else if (action == "yes" || action == "click") {
        QTest::mouseClick(box->YesButton(), Qt::LeftButton);
    } else {
        box->close();
    }
    return reachedYes;
}
