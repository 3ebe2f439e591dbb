// The skin package: format checks, loading and freeing the store, and the sizes of
// the package the build draws.

#include "UiTestSupport.h"
#include "app/KSeal.h"
#include "ui/QtDesktop.h"
#include "ui/Skin.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

// Feeds hand-built and real packages to the skin parser, the file reader and the store, and
// compares error codes, message texts and image sizes. The in-memory tests pass bytes from
// ValidSkin or RawSkin to ParseSkinPackage, while the missing and unreadable cases go through
// ReadSkinPackage. StoreLifecycle drives LoadPic and FreePic on the shared m_seal and reads the
// outcome from the global g_skin. Qt Test runs the slots in declaration order, and StoreLifecycle
// expects an empty store at its start, so no slot before it may load a package.
class SkinTest : public QObject {
    Q_OBJECT

    CKSeal m_seal;
    // Built from m_seal, so it has to be declared after it; members are destroyed in reverse
    // order, which ends the desktop before the seal.
    std::unique_ptr<IDesktop> m_desktop = MakeQtDesktop(m_seal);

private slots:
    // The controller's skin steps are the desktop's.
    void initTestCase() { m_seal.pDesktop = m_desktop.get(); }

    void WellFormedLoadsWhateverThePayloadOrder() {
        const SkinPackage pkg = ParseSkinPackage(ValidSkin());
        QCOMPARE(pkg.nError, SkinError::None);
        QCOMPARE(pkg.images.size(), std::size_t(26));
        // The width identifies the slot: image 0 is 1 pixel wide and image 25 is 26, so a parser
        // that followed payload order would fail at k = 0.
        for (int k = 0; k < 26; ++k)
            QCOMPARE(pkg.images[static_cast<std::size_t>(k)].width(), k + 1);
    }

    void CountMustBe26_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("25") << 25;
        QTest::newRow("27") << 27;
        QTest::newRow("0") << 0;
        QTest::newRow("-1") << -1;
    }
    void CountMustBe26() {
        QFETCH(int, count);
        QByteArray data = ValidSkin();
        // With no entries and no blob RawSkin yields just the four count bytes. The index and
        // payloads behind them stay valid, so the count alone can cause the error.
        data.replace(0, 4, RawSkin(count, {}, {}));
        const SkinPackage pkg = ParseSkinPackage(data);
        QCOMPARE(pkg.nError, SkinError::BadCount);
        QCOMPARE(SkinErrorText(pkg, "WinImg.dat"), QStringLiteral("WinImg.dat的图片数目不对！"));
    }

    void SharedPayloadFillsBothSlots() {
        const QByteArray red = TestPng(3, 3, 0xff0000);
        const QByteArray blue = TestPng(5, 5, 0x0000ff);
        // Offsets count from the start of the package: a 4-byte count and 26 entries of 8 bytes
        // put the first payload at 212.
        const int start = 4 + 26 * 8;
        // Every slot except 7 names the same red bytes, so entries may overlap, and the text
        // appended after the blue image must be ignored.
        std::vector<std::pair<int, int>> entries(26, {start, static_cast<int>(red.size())});
        entries[7] = {start + static_cast<int>(red.size()), static_cast<int>(blue.size())};
        const SkinPackage pkg =
            ParseSkinPackage(RawSkin(26, entries, red + blue + QByteArray("trailing bytes")));
        QCOMPARE(pkg.nError, SkinError::None);
        QCOMPARE(pkg.images[0], pkg.images[25]);
        QCOMPARE(pkg.images[0].pixel(1, 1), qRgb(255, 0, 0));
        QCOMPARE(pkg.images[7].size(), QSize(5, 5));
    }

    void BadEntryIsNamed_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("length");
        const int start = 4 + 26 * 8;
        QTest::newRow("past the end") << start + 1 << 1000000;
        QTest::newRow("negative offset") << -4 << 20;
        QTest::newRow("negative length") << start << -1;
        QTest::newRow("empty") << start << 0;
        // The sum is 4294967264, which wraps to -32 in 32 bits and would then look like an end
        // inside the package.
        QTest::newRow("overflowing end") << 0x7ffffff0 << 0x7ffffff0;
        // Bytes 0 to 29 lie inside the package but hold the count and the start of the index, so
        // the range is fine and decoding has to fail.
        QTest::newRow("not an image") << 0 << 30;
    }
    void BadEntryIsNamed() {
        QFETCH(int, offset);
        QFETCH(int, length);
        const QByteArray png = TestPng(2, 2, 0x00ff00);
        const int start = 4 + 26 * 8;
        std::vector<std::pair<int, int>> entries(26, {start, static_cast<int>(png.size())});
        entries[12] = {offset, length};
        const SkinPackage pkg = ParseSkinPackage(RawSkin(26, entries, png));
        QCOMPARE(pkg.nError, SkinError::BadEntry);
        // The bad slot is reported counting from 0. The twelve good images before it are dropped
        // as well, so a caller gets either a full set or none.
        QCOMPARE(pkg.nBadEntry, 12);
        QVERIFY(pkg.images.empty());
    }

    void TruncatedIndex() {
        // 100 bytes hold the count and exactly 12 entries (4 + 12 * 8). The count still reads 26,
        // so the error is BadEntry and not BadCount.
        const SkinPackage pkg = ParseSkinPackage(ValidSkin().left(100));
        QCOMPARE(pkg.nError, SkinError::BadEntry);
    }

    void MissingFile() {
        const SkinPackage pkg = ReadSkinPackage("/nonexistent/WinImg.dat");
        QCOMPARE(pkg.nError, SkinError::Missing);
        QCOMPARE(SkinErrorText(pkg, "WinImg.dat"),
                 QStringLiteral("图片资源包WinImg.dat不存在，请确认程序是否完整！"));
    }

    void UnreadableFile() {
        QTemporaryDir dir;
        // The name exists but cannot be opened as a file, which separates Unreadable from Missing.
        // Unlike removed permissions, this also works when the tests run as root.
        QVERIFY(QDir(dir.path()).mkdir("WinImg.dat"));  // a folder where the file should be
        const SkinPackage pkg = ReadSkinPackage(dir.filePath("WinImg.dat"));
        QCOMPARE(pkg.nError, SkinError::Unreadable);
        QCOMPARE(SkinErrorText(pkg, "WinImg.dat"),
                 QStringLiteral("图片资源包WinImg.dat无法读取，请确认程序是否完整！"));
    }

    // FreePic before any load, LoadPic with a wrong count (the plain box, then 0),
    // LoadPic of a good package, FreePic after it.
    void StoreLifecycle() {
        // The result is 1 while nothing is loaded and 0 once there were images to free.
        QCOMPARE(m_seal.FreePic(), 1);
        QVERIFY(g_skin.imgPic.empty());

        QTemporaryDir dir;
        const QString saved = QString::fromStdU16String(m_seal.strAppPath);
        // The application path is kept with backslashes in UTF-16, and LoadPic gets just the file
        // name, so the folder has to be set here first. The old value is put back at the end.
        m_seal.strAppPath = dir.path().replace('/', '\\').toStdU16String();
        for (int count : {25, 27}) {
            QByteArray data = ValidSkin();
            data.replace(0, 4, RawSkin(count, {}, {}));
            QFile f(dir.filePath("Bad.dat"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
            f.close();
            QString shown;
            // Armed before LoadPic, because the box blocks that call and the handler can run only
            // from the box's own event loop.
            OnNextModal([&shown](QWidget* w) {
                shown = static_cast<QMessageBox*>(w)->text();
                w->close();
            });
            QCOMPARE(m_seal.LoadPic(u"Bad.dat"), 0);
            QCOMPARE(shown, QStringLiteral("Bad.dat的图片数目不对！"));
            QVERIFY(g_skin.imgPic.empty());
        }

        QFile good(dir.filePath("Good.dat"));
        QVERIFY(good.open(QIODevice::WriteOnly));
        good.write(ValidSkin());
        good.close();
        QCOMPARE(m_seal.LoadPic(u"Good.dat"), 1);
        QCOMPARE(g_skin.imgPic.size(), std::size_t(26));
        QCOMPARE(g_skin.imgPic[25].width(), 26);
        QVERIFY(!g_skin.icoLogo.isNull());

        QCOMPARE(m_seal.FreePic(), 0);
        // Freeing keeps the 26 slots and empties each one, so an index such as 3 still yields a
        // null picture after the store is freed.
        QCOMPARE(g_skin.imgPic.size(), std::size_t(26));
        for (const QPixmap& pic : g_skin.imgPic)
            QVERIFY(pic.isNull());
        QVERIFY(SkinImage(3).isNull());
        m_seal.strAppPath = saved.toStdU16String();
    }

    // The drawn package fits the controls that show it.
    void BuiltPackageFitsTheControls() {
        QFile f(QStringLiteral(KESTREL_SKIN_FILE));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const SkinPackage pkg = ParseSkinPackage(f.readAll());
        QCOMPARE(pkg.nError, SkinError::None);
        // Image numbers with their exact sizes. Image 17 is missing here because it has only an
        // upper limit, checked below, and image 0 is checked for transparency alone.
        const struct {
            int k;
            QSize size;
        } fixed[] = {
            {1, {800, 600}}, {2, {32, 20}},    {3, {32, 20}},   {4, {49, 20}},    {5, {49, 20}},
            {6, {32, 20}},   {7, {32, 20}},    {8, {63, 25}},   {9, {63, 25}},    {10, {76, 25}},
            {11, {76, 25}},  {12, {195, 45}},  {13, {195, 45}}, {14, {321, 207}}, {15, {95, 32}},
            {16, {95, 32}},  {18, {567, 415}}, {19, {228, 41}}, {20, {20, 20}},   {21, {20, 20}},
            {22, {20, 20}},  {23, {508, 11}},  {24, {508, 11}}, {25, {60, 100}},
        };
        for (const auto& [k, size] : fixed)
            QCOMPARE(pkg.images[static_cast<std::size_t>(k)].size(), size);
        QVERIFY(pkg.images[17].width() <= 481 && pkg.images[17].height() <= 305);
        // caption buttons, check images and the logo carry transparency
        for (int k : {0, 2, 4, 6, 14, 20})
            QVERIFY(pkg.images[static_cast<std::size_t>(k)].hasAlphaChannel());
        // the message box outline: corners see-through, edges solid
        const QImage& box = pkg.images[14];
        // Image 14 is 321 x 207, so (320, 206) is its last pixel, (5, 0) lies on the top edge just
        // past the corner, and (160, 103) is the centre.
        QCOMPARE(qAlpha(box.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(box.pixel(320, 206)), 0);
        QCOMPARE(qAlpha(box.pixel(5, 0)), 255);
        QCOMPARE(qAlpha(box.pixel(160, 103)), 255);
    }
};

QTEST_MAIN(SkinTest)
#include "SkinTest.moc"
