// The skinned message box: answers for keys and buttons in both modes, layout, text.

#include "UiTestSupport.h"
#include "app/KSeal.h"
#include "ui/LabelButton.h"
#include "ui/LinkLabel.h"
#include "ui/QtDesktop.h"
#include "ui/Skin.h"
#include "ui/UiFont.h"
#include "ui/frmMsg.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

// Exercises frmMsg along two paths: through CKSeal::ShowMsg, as the program's controller asks, and
// directly on a frmMsg through Prepare, ShowOffer and ShowWarning. A modal call does not return
// until the box is answered, so those tests first queue a handler with OnNextModal, which presses
// keys or buttons and leaves what it saw in captured locals for the checks after the call. Tests
// that only look at layout call Prepare and, where visibility matters, show the box without a
// modal loop. The functions ending in _data supply the rows for the test of the same name. The
// seal, with its desktop and loaded pictures, is shared by the tests and set up once in
// initTestCase.
class MsgBoxTest : public QObject {
    Q_OBJECT

    CKSeal m_seal;
    // Members are initialised in the order they are declared, so m_seal has to stay above this
    // line: the desktop is made from it.
    std::unique_ptr<IDesktop> m_desktop = MakeQtDesktop(m_seal);

private slots:
    // Qt Test runs this before the first test, and a failed check here stops the test functions
    // from running, so none of them meets a box without its skin.
    void initTestCase() {
        // The controller's skin and box are the desktop's.
        m_seal.pDesktop = m_desktop.get();
        // The seal wants the folder, not the file, with backslashes and in UTF-16. section('/', 0,
        // -2) drops the last part of the path: "/a/skin/WinImg.dat" becomes "/a/skin" and then
        // "\a\skin". The file name itself is given to LoadPic below.
        m_seal.strAppPath = QString(QStringLiteral(KESTREL_SKIN_FILE))
                                .section('/', 0, -2)
                                .replace('/', '\\')
                                .toStdU16String();
        // The tests further down that compare image numbers and the window mask depend on these
        // pictures.
        QCOMPARE(m_seal.LoadPic(u"WinImg.dat"), 1);
    }

    void Answers_data() {
        QTest::addColumn<int>("nNum");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("answer");
        // Mode 1 has a single button, modes 2 and 0 have two. Six rows apply to each mode and the
        // "no" row only where that button exists, which makes 6 + 7 + 7 = 20 rows. The mode is
        // part of the row name to keep the names distinct.
        for (int mode : {1, 2, 0}) {
            const QByteArray m = QByteArray::number(mode);
            QTest::newRow("enter, mode " + m) << mode << "enter" << 1;
            QTest::newRow("keypad enter, mode " + m) << mode << "keypad" << 1;
            QTest::newRow("escape, mode " + m) << mode << "escape" << 0;
            QTest::newRow("other key then escape, mode " + m) << mode << "other" << 0;
            QTest::newRow("yes button, mode " + m) << mode << "yes" << 1;
            QTest::newRow("closed otherwise, mode " + m) << mode << "close" << 0;
            if (mode != 1)
                QTest::newRow("no button, mode " + m) << mode << "no" << 0;
        }
    }
    void Answers() {
        QFETCH(int, nNum);
        QFETCH(QString, action);
        QFETCH(int, answer);
        // Set inside the handler and checked at the end, so that a matching answer does not count
        // unless the handler really met a frmMsg.
        bool sawBox = false;
        // Has to be queued before ShowMsg, which blocks until the box closes. Capturing by
        // reference is sound because the locals outlive that call. A failing check in here leaves
        // only the lambda, not the test function.
        OnNextModal([&](QWidget* w) {
            auto* box = qobject_cast<frmMsg*>(w);
            QVERIFY(box);
            sawBox = true;
            QCOMPARE(box->NoButton()->isVisible(), nNum != 1);
            if (action == "enter") {
                QTest::keyClick(box, Qt::Key_Return);
            } else if (action == "keypad") {
                // The keypad's key is Qt::Key_Enter, a different code from the main
                // Qt::Key_Return, so the box has to handle both.
                QTest::keyClick(box, Qt::Key_Enter, Qt::KeypadModifier);
            } else if (action == "escape") {
                QTest::keyClick(box, Qt::Key_Escape);
            } else if (action == "other") {
                // These keys go to the box itself and not to the focused button. Space therefore
                // presses nothing here, while in the Keyboard test, sent to the focused button, it
                // answers the box. The box must still be open before Escape ends it with 0.
                QTest::keyClick(box, Qt::Key_A);
                QTest::keyClick(box, Qt::Key_Space);
                QVERIFY(box->isVisible());
                QTest::keyClick(box, Qt::Key_Escape);
            } else if (action == "yes") {
                QTest::mouseClick(box->YesButton(), Qt::LeftButton);
            } else if (action == "no") {
                QTest::mouseClick(box->NoButton(), Qt::LeftButton);
            } else {
                // Closes the window with neither a key nor a button, which has to count as a
                // cancel.
                box->close();
            }
        });
        QCOMPARE(m_seal.ShowMsg(u"是否删除所选数据？", nNum), answer);
        QVERIFY(sawBox);
    }

    // The box that ends an install offers a second action in place of cancel: taking it
    // answers kOfferTaken, anything that would cancel still answers 0.
    void OfferAnswers_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("answer");
        QTest::newRow("offer button") << "offer" << int(frmMsg::kOfferTaken);
        QTest::newRow("space on the offer") << "tab space" << int(frmMsg::kOfferTaken);
        QTest::newRow("confirm button") << "yes" << 1;
        QTest::newRow("enter") << "enter" << 1;
        QTest::newRow("escape") << "escape" << 0;
        QTest::newRow("closed otherwise") << "close" << 0;
    }
    void OfferAnswers() {
        QFETCH(QString, action);
        QFETCH(int, answer);
        bool laidOut = false;
        // Starts as true because only the "tab space" row measures it; with false the other rows
        // would fail the last check.
        bool focusedFirst = true;
        OnNextModal([&](QWidget* w) {
            auto* box = qobject_cast<frmMsg*>(w);
            QVERIFY(box);
            // The layout is read before any action, while the box is still open. The text carries
            // an indent of two U+3000 spaces, and the offer stands at (192, 156), where the Layout
            // test expects the cancel button.
            laidOut = box->ShownText() == QStringLiteral("\u3000\u3000已完成操作!") &&
                      box->YesButton()->Text() == QStringLiteral("确定") &&
                      box->NoButton()->Text() == QStringLiteral("安全弹出") && box->NoButton()->isVisible() &&
                      box->NoButton()->pos() == QPoint(192, 156);
            if (action == "offer") {
                QTest::mouseClick(box->NoButton(), Qt::LeftButton);
            } else if (action == "tab space") {
                // Focus may arrive a little after the box opens, so wait up to two seconds for it.
                // A Tab sent earlier would not start from the confirm button. The focus widget is
                // then looked up afresh for each key, since Tab moves it.
                focusedFirst = QTest::qWaitFor([box] { return box->YesButton()->hasFocus(); }, 2000);
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            } else if (action == "yes") {
                QTest::mouseClick(box->YesButton(), Qt::LeftButton);
            } else if (action == "enter") {
                QTest::keyClick(box, Qt::Key_Return);
            } else if (action == "escape") {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                box->close();
            }
        });
        frmMsg box;
        QCOMPARE(box.ShowOffer(QStringLiteral("已完成操作!"), QStringLiteral("安全弹出")), answer);
        QVERIFY(laidOut);
        QVERIFY(focusedFirst);
        // The same box laid out again as a plain question has its cancel button back.
        box.Prepare(QString(), 2);
        QCOMPARE(box.NoButton()->Text(), QStringLiteral("取消"));
    }

    // The box opens with the focus on the confirm button; Tab moves it to cancel, Space
    // presses the focused button, Enter confirms and Escape cancels wherever the focus is.
    void Keyboard_data() {
        QTest::addColumn<int>("nNum");
        QTest::addColumn<int>("tabs");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("answer");
        // The columns are mode, number of Tabs, key and answer. With two buttons the focus goes
        // round: 0 Tabs is confirm, 1 is cancel, 2 is confirm again, so Space answers 1, 0 and 1.
        // Enter ignores the focus and answers 1 even on cancel.
        QTest::newRow("space on confirm") << 2 << 0 << int(Qt::Key_Space) << 1;
        QTest::newRow("space on cancel") << 2 << 1 << int(Qt::Key_Space) << 0;
        QTest::newRow("enter on cancel still confirms") << 2 << 1 << int(Qt::Key_Return) << 1;
        QTest::newRow("escape on confirm") << 2 << 0 << int(Qt::Key_Escape) << 0;
        QTest::newRow("tab round to confirm, space") << 2 << 2 << int(Qt::Key_Space) << 1;
        QTest::newRow("one button, space") << 1 << 0 << int(Qt::Key_Space) << 1;
        QTest::newRow("one button, tab stays, escape") << 1 << 1 << int(Qt::Key_Escape) << 0;
    }
    void Keyboard() {
        QFETCH(int, nNum);
        QFETCH(int, tabs);
        QFETCH(int, key);
        QFETCH(int, answer);
        bool focusedFirst = false;
        OnNextModal([&](QWidget* w) {
            auto* box = qobject_cast<frmMsg*>(w);
            focusedFirst = QTest::qWaitFor([box] { return box->YesButton()->hasFocus(); }, 2000);
            for (int i = 0; i < tabs; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // With one button Tab has nowhere else to go, so the focus must still be on confirm
            // whatever the number of Tabs.
            if (nNum == 1)
                QVERIFY(box->YesButton()->hasFocus());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        });
        QCOMPARE(m_seal.ShowMsg(u"是否删除所选数据？", nNum), answer);
        QVERIFY(focusedFirst);
    }

    // A warning (the delete confirmation): its sign before the text, the detail under it,
    // "取消" focused; Enter and Escape answer 0 unless the focus was moved to "确定".
    void Warning_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("answer");
        QTest::newRow("enter at once") << "enter" << 0;
        QTest::newRow("keypad enter") << "keypad" << 0;
        QTest::newRow("space on the focused cancel") << "space" << 0;
        QTest::newRow("escape") << "escape" << 0;
        QTest::newRow("tab to confirm, enter") << "tab enter" << 1;
        QTest::newRow("tab to confirm, space") << "tab space" << 1;
        QTest::newRow("confirm clicked") << "yes" << 1;
        QTest::newRow("closed otherwise") << "close" << 0;
    }
    void Warning() {
        QFETCH(QString, action);
        QFETCH(int, answer);
        const QString detail =
            QStringLiteral("将从手机KS-N810（/media/PHONE）删除：北京市、南京市、深圳市等5个");
        bool cancelFocused = false, reachedYes = true;
        QString shown, note;
        QRect icon, noteArea, textArea;
        bool iconShown = false;
        OnNextModal([&](QWidget* w) {
            auto* box = qobject_cast<frmMsg*>(w);
            QVERIFY(box);
            // Everything is read before AnswerBox, because once the box has closed isVisible()
            // would be false for its children too.
            shown = box->ShownText();
            // A note that is not on view is recorded as an empty string, so the later comparison
            // with the detail also fails when the note is present but hidden.
            note = box->NoteView()->isVisible() ? box->NoteView()->toPlainText() : QString();
            iconShown = box->IconLabel()->isVisible() && !box->IconLabel()->pixmap().isNull();
            icon = box->IconLabel()->geometry();
            noteArea = box->NoteView()->geometry();
            // focusWidget() of the box names the child that has, or will get, the focus in this
            // window. It does not need the window to be active, so no waiting is needed here.
            cancelFocused = box->focusWidget() == box->NoButton();
            reachedYes = AnswerBox(box, action);
        });
        frmMsg box;
        QCOMPARE(box.ShowWarning(QStringLiteral("请再次确认是否删除？"), detail), answer);
        QCOMPARE(shown, QStringLiteral("\u3000\u3000请再次确认是否删除？"));
        QCOMPARE(note, detail);  // whole, under the text, not behind a link
        QVERIFY(iconShown);
        // QRect::right() is the last column inside the rectangle, so this puts the note wholly to
        // the right of the sign. In the same way bottom() below 156 keeps it above the buttons,
        // whose top edge is at 156.
        QVERIFY(noteArea.left() > icon.right());
        QVERIFY(noteArea.bottom() < 156);  // above the buttons
        QVERIFY(cancelFocused);
        QVERIFY(reachedYes);
        // Laid out again as a plain question, the box has no sign and confirms on Enter.
        box.Prepare(QStringLiteral("是否删除所选数据？"), 2);
        QVERIFY(!box.IsWarning());
        // isHidden() and not !isVisible(): the box is not on screen at this point, so isVisible()
        // would be false even for a label that the next show would bring up.
        QVERIFY(box.IconLabel()->isHidden());
    }

    void Layout_data() {
        QTest::addColumn<int>("nNum");
        QTest::addColumn<QPoint>("yes");
        QTest::addColumn<bool>("twoButtons");
        // A single button is centred: (321 - 95) / 2 = 113. With two, the left one covers x 33 to
        // 127 and the right one starts at 192 and ends at 286, leaving margins of 33 and 34
        // pixels.
        QTest::newRow("one button") << 1 << QPoint(113, 156) << false;
        QTest::newRow("two buttons") << 2 << QPoint(33, 156) << true;
        QTest::newRow("zero means two") << 0 << QPoint(33, 156) << true;
    }
    void Layout() {
        QFETCH(int, nNum);
        QFETCH(QPoint, yes);
        QFETCH(bool, twoButtons);
        frmMsg box;
        box.Prepare(QString(), nNum);
        box.show();
        QCOMPARE(box.size(), QSize(321, 207));
        QCOMPARE(box.YesButton()->pos(), yes);
        QCOMPARE(box.YesButton()->size(), QSize(95, 32));
        QCOMPARE(box.NoButton()->isVisible(), twoButtons);
        if (twoButtons)
            QCOMPARE(box.NoButton()->pos(), QPoint(192, 156));
        QCOMPARE(box.ShownText(), QStringLiteral("\u3000\u3000"));  // empty message: only the indent
        QVERIFY(box.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(box.windowFlags() & Qt::Tool);  // not in the task bar
        QCOMPARE(box.windowTitle(), QStringLiteral("提示"));
        // outline from image 14's transparency
        QVERIFY(!box.mask().contains(QPoint(0, 0)));
        QVERIFY(box.mask().contains(QPoint(160, 100)));
        // The corner pixel is cut away, but five pixels along the top edge the window is already
        // solid, so the cut is small.
        QVERIFY(box.mask().contains(QPoint(5, 0)));
    }

    void HoverSwapsButtonImage() {
        frmMsg box;
        box.Prepare(QStringLiteral("x"), 2);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCOMPARE(box.YesButton()->Image(), 15);
        // The enter and leave events are sent straight to the button, so the pointer need not
        // move. sendEvent delivers at once, which lets the image be compared on the next line: 15
        // at rest, 16 under the pointer.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(box.YesButton(), &enter);
        QCOMPARE(box.YesButton()->Image(), 16);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(box.YesButton(), &leave);
        QCOMPARE(box.YesButton()->Image(), 15);
    }

    void LongTextIsCutWithEllipsis() {
        frmMsg box;
        // Seven characters repeated 60 times give 420, far more than the box can hold.
        const QString text = QString(QStringLiteral("很长的提示文字")).repeated(60);
        box.Prepare(text, 1);
        box.show();
        QCOMPARE(box.size(), QSize(321, 207));
        const QStringList lines = box.DrawnLines();
        QVERIFY(lines.size() >= 3);
        QVERIFY(lines.last().endsWith(QChar(0x2026)));
        // 89 is the height of the text area. The number of lines times the line spacing must stay
        // within it: at a spacing of 16 pixels, for example, five lines take 80 and fit, while six
        // would take 96.
        QVERIFY(lines.size() * QFontMetrics(KsFont(12, false, "Microsoft YaHei")).lineSpacing() <= 89);
    }

    // A failure's note stands under the text, small and grey, or behind "详细信息" when it
    // does not fit; either way the box keeps its size and buttons and the text its place.
    void Note_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("shown");  // "under", "link" or "none"
        const QString log = QStringLiteral("日志：/home/user/.local/share/kestrel/log.log");
        const QString address =
            QStringLiteral("原因：苏州市：服务器回复状态 404，地址 http://127.0.0.1:8080/city/suzhou.zip");
        QTest::newRow("no note") << QStringLiteral("未能完成操作!") << QString() << "none";
        QTest::newRow("log only") << QStringLiteral("未能完成操作!") << log << "under";
        QTest::newRow("reason and log")
            << QStringLiteral("要下载的文件不存在!") << address + "\n" + log << "under";
        QTest::newRow("long reason") << QStringLiteral("要下载的文件不存在!")
                                     << QStringLiteral("原因：") +
                                            QStringLiteral("苏州市：无法写入文件，").repeated(12) + "\n" + log
                                     << "link";
        // Here the note is the same as in the "reason and log" row and only the text is longer, 84
        // characters, so it is the room left under the text that decides between "under" and
        // "link".
        QTest::newRow("text that fills the box")
            << QStringLiteral("很长的提示文字").repeated(12) << address + "\n" + log << "link";
    }
    void Note() {
        QFETCH(QString, text);
        QFETCH(QString, note);
        QFETCH(QString, shown);
        frmMsg box;
        box.Prepare(text, 1, note);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCOMPARE(box.size(), QSize(321, 207));
        QCOMPARE(box.YesButton()->pos(), QPoint(113, 156));
        QCOMPARE(box.ShownText(), QStringLiteral("\u3000\u3000") + text);
        // The area shared by text, note and link: x 20 to 298 and y 54 to 142, which ends above
        // the buttons at 156.
        const QRect area(20, 54, 279, 89);
        QPlainTextEdit* view = box.NoteView();
        LinkLabel* link = box.NoteLink();
        // The view holds the full note in each case, even while it is hidden behind the link.
        QCOMPARE(view->toPlainText(), note);
        QVERIFY(view->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(view->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        QVERIFY(view->isReadOnly());
        if (shown == "none") {
            QVERIFY(!view->isVisible());
            QVERIFY(!link->isVisible());
            return;
        }
        if (shown == "under") {
            QVERIFY(view->isVisible());
            QVERIFY(!link->isVisible());
            QVERIFY(area.contains(view->geometry()));
            // Whole: the text and the note each as written, neither cut.
            QVERIFY(!box.DrawnLines().join(QString()).contains(QChar(0x2026)));
            // The drawn lines joined without a separator must give back the text, so wrapping
            // neither drops nor adds a character.
            QCOMPARE(box.DrawnLines().join(QString()), QStringLiteral("\u3000\u3000") + text);
            // A scroll range of zero means that the whole note is on view.
            QVERIFY(view->verticalScrollBar()->maximum() == 0);
            QCOMPARE(view->palette().color(QPalette::Text), QColor(0x80, 0x80, 0x80));
            QVERIFY(view->font().pixelSize() < KsFont(12, false, "Microsoft YaHei").pixelSize());
            return;
        }
        // Behind the link: the text stays; the link shows the whole note in its place and
        // brings the text back.
        QVERIFY(!view->isVisible());
        QVERIFY(link->isVisible());
        QCOMPARE(link->text(), QStringLiteral("详细信息"));
        QVERIFY(area.contains(link->geometry()));
        link->Click();
        QVERIFY(view->isVisible());
        QVERIFY(area.contains(view->geometry()));
        // The link must stay uncovered while the note is open, since it is also the way back to
        // the text.
        QVERIFY(!view->geometry().intersects(link->geometry()));
        QCOMPARE(link->text(), QStringLiteral("返回"));
        link->Click();
        QVERIFY(!view->isVisible());
        QCOMPARE(link->text(), QStringLiteral("详细信息"));
    }

    // The note is read and copied as it is, by the keyboard; Enter and Escape still answer
    // the box while it has the focus.
    void NoteCanBeCopied_data() {
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("answer");
        const QString note = QStringLiteral(
            "原因：苏州市：服务器回复状态 404，地址 http://127.0.0.1/city/suzhou.zip\n日志：/tmp/log.log");
        const QString longNote = QStringLiteral("原因：") + QStringLiteral("无法写入文件，").repeated(30);
        QTest::newRow("under the text, enter") << note << int(Qt::Key_Return) << 1;
        QTest::newRow("under the text, escape") << note << int(Qt::Key_Escape) << 0;
        QTest::newRow("behind the link, enter") << longNote << int(Qt::Key_Return) << 1;
    }
    void NoteCanBeCopied() {
        QFETCH(QString, note);
        QFETCH(int, key);
        QFETCH(int, answer);
        // Two rows use the same note, so a copy left over from the row before could pass as a new
        // one if the clipboard were not emptied.
        QApplication::clipboard()->clear();
        QString copied;
        OnNextModal([&](QWidget* w) {
            auto* box = qobject_cast<frmMsg*>(w);
            QVERIFY(box);
            // Only the long note, 3 + 30 × 7 = 213 characters, ends up behind the link. It has to
            // be opened before the view can take the focus.
            if (box->NoteLink()->isVisible())
                box->NoteLink()->Click();
            QPlainTextEdit* view = box->NoteView();
            view->setFocus(Qt::MouseFocusReason);
            QTest::keySequence(view, QKeySequence::SelectAll);
            QTest::keySequence(view, QKeySequence::Copy);
            copied = QApplication::clipboard()->text();
            // Sent to the view, not to the box: the read-only text must let Enter and Escape
            // through to the box. The clipboard is read before this, as the key ends the box.
            QTest::keyClick(view, Qt::Key(key));
        });
        QCOMPARE(m_seal.ShowMsg(u"要下载的文件不存在!", 1, note.toStdU16String()), answer);
        QCOMPARE(copied, note);
    }

    // Prepare alone is enough for DrawnLines, so the box is never shown. Short text gives one
    // line, the indent and the text, with no ellipsis.
    void ShortTextIsWhole() {
        frmMsg box;
        box.Prepare(QStringLiteral("请选择U盘"), 1);
        QCOMPARE(box.DrawnLines(), QStringList{QStringLiteral("\u3000\u3000请选择U盘")});
    }
};

// Supplies main() with the QApplication that widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MsgBoxTest)
#include "MsgBoxTest.moc"
