// Window chrome: the rounded outline, z-order insertion, tooltip and tray icon.

#include "ui/ControlEx.h"
#include "ui/NotifyEx.h"
#include "ui/ToolTipEx.h"

#include <QTest>
#include <QWidget>

// The tooltip and tray classes are used through static functions and keep their state between
// tests. BeforeInitNothingHappens must therefore stay ahead of the slots that call Init, since Qt
// Test runs them in the order declared.
class ChromeTest : public QObject {
    Q_OBJECT

private slots:
    // The points come mostly in pairs on both sides of the boundary, so an outline off by one
    // pixel fails.
    void OutlineOf800x600_data() {
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<bool>("inside");
        // top edge runs from (5, 0) to (795, 0)
        QTest::newRow("top edge start") << QPoint(5, 0) << true;
        // The outline's end coordinate is exclusive: an edge up to x = 795 covers pixel 794 as its
        // last.
        QTest::newRow("top edge end") << QPoint(794, 0) << true;
        QTest::newRow("before top edge") << QPoint(4, 0) << false;
        QTest::newRow("after top edge") << QPoint(795, 0) << false;
        // right edge runs from (800, 5) to (800, 595)
        QTest::newRow("right edge start") << QPoint(799, 5) << true;
        QTest::newRow("right edge end") << QPoint(799, 594) << true;
        QTest::newRow("above right edge") << QPoint(799, 4) << false;
        QTest::newRow("below right edge") << QPoint(799, 595) << false;
        // the staircase loses 5, 3, 2, 1, 1 pixels in the first five rows
        QTest::newRow("row 1 cut") << QPoint(2, 1) << false;
        QTest::newRow("row 1 kept") << QPoint(3, 1) << true;
        QTest::newRow("row 2 cut") << QPoint(1, 2) << false;
        QTest::newRow("row 2 kept") << QPoint(2, 2) << true;
        QTest::newRow("row 3 kept") << QPoint(1, 3) << true;
        QTest::newRow("row 4 cut") << QPoint(0, 4) << false;
        QTest::newRow("row 5 kept") << QPoint(0, 5) << true;
        QTest::newRow("bottom right cut") << QPoint(799, 599) << false;
        QTest::newRow("bottom right kept") << QPoint(794, 599) << true;
        QTest::newRow("bottom left cut") << QPoint(4, 599) << false;
        QTest::newRow("bottom left kept") << QPoint(5, 599) << true;
        // Row 596 mirrors row 3, since 599 - 596 = 3. That row loses one pixel, so x = 1 is the
        // first one inside.
        QTest::newRow("lower left row") << QPoint(1, 596) << true;
        QTest::newRow("centre") << QPoint(400, 300) << true;
    }
    void OutlineOf800x600() {
        QFETCH(QPoint, pixel);
        QFETCH(bool, inside);
        QCOMPARE(ControlEx::OutlineRegion(800, 600).contains(pixel), inside);
    }

    void OutlineIsSymmetric() {
        // Two different odd sizes, so mixing up width and height would show. The mirror of x is
        // 320 - x and that of y is 206 - y: (2, 1) must match (318, 1) and (2, 205).
        const QRegion r = ControlEx::OutlineRegion(321, 207);
        for (int y = 0; y < 207; ++y)
            for (int x = 0; x < 321; ++x) {
                const bool in = r.contains(QPoint(x, y));
                QCOMPARE(r.contains(QPoint(320 - x, y)), in);
                QCOMPARE(r.contains(QPoint(x, 206 - y)), in);
            }
    }

    void SetRgnMasksTheWidget() {
        QWidget w;
        w.resize(800, 600);
        ControlEx::SetRgn(&w);
        QCOMPARE(w.mask(), ControlEx::OutlineRegion(800, 600));
        // The mask is set once for the size at the time of the call. After a resize the caller has
        // to call SetRgn again.
        w.resize(900, 700);  // not recomputed
        QCOMPARE(w.mask(), ControlEx::OutlineRegion(800, 600));
    }

    void AddAtFrontAndBack() {
        QWidget parent;
        QWidget a(&parent), b(&parent), c(&parent);
        // The list runs from front to back. Qt puts a newer child above its older siblings, so c
        // comes first.
        QCOMPARE(ControlEx::ZOrder(&parent), (QList<QWidget*>{&c, &b, &a}));

        auto* front = new QWidget;
        // The new widget has no parent yet. AddAt makes it a child, and the parent deletes it at
        // the end of the test.
        ControlEx::AddAt(&parent, front, 0);
        QCOMPARE(ControlEx::ZOrder(&parent), (QList<QWidget*>{front, &c, &b, &a}));

        auto* back = new QWidget;
        // Four children exist at this point, so index 4 is the place behind the last one.
        ControlEx::AddAt(&parent, back, 4);
        QCOMPARE(ControlEx::ZOrder(&parent), (QList<QWidget*>{front, &c, &b, &a, back}));

        // overlapping widgets: the front-most one receives the point
        for (QWidget* w : ControlEx::ZOrder(&parent))
            w->setGeometry(0, 0, 50, 50);
        QCOMPARE(parent.childAt(10, 10), front);
        // For a widget that is already a child, AddAt changes its place instead of adding it.
        ControlEx::AddAt(&parent, &a, 0);
        QCOMPARE(parent.childAt(10, 10), &a);
    }

    void BeforeInitNothingHappens() {
        NotifyEx::Show();
        NotifyEx::SetIcon(QIcon());
        QVERIFY(!NotifyEx::IsShow());
        QWidget w;
        ToolTipEx::Show(&w, "x");
        QVERIFY(!ToolTipEx::IsActive());
        QVERIFY(w.toolTip().isEmpty());
    }

    void TrayWithoutNotificationArea() {
        NotifyEx::Init();
        std::vector<int> codes;
        NotifyEx::SetEvent([&codes](std::int32_t c) { codes.push_back(c); });
        NotifyEx::Show();  // offscreen: no notification area
        QVERIFY(!NotifyEx::IsShow());
        // Hiding an icon that was never shown is allowed and changes nothing.
        NotifyEx::Hide();
        QVERIFY(!NotifyEx::IsShow());
        // The event handler refers to the local vector, so Free is called while codes still
        // exists.
        NotifyEx::Free();
    }

    void ToolTipAfterInit() {
        ToolTipEx::Init();
        QWidget w;
        ToolTipEx::Show(&w, QStringLiteral("关闭"));
        // Active although the widget itself is never shown: the state follows Show and Close, not
        // the screen.
        QVERIFY(ToolTipEx::IsActive());
        QCOMPARE(w.toolTip(), QStringLiteral("关闭"));
        ToolTipEx::Close();
        QVERIFY(!ToolTipEx::IsActive());
    }
};

QTEST_MAIN(ChromeTest)
#include "ChromeTest.moc"
