// The folder browser as it opens: at the folder chosen last, chosen and in view, the path
// box taking typing at once, and the removable disks above the tree.

#include "ui/FolderBrowser.h"

#include <QApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

class FolderBrowserTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;

    static QModelIndex IndexOf(FolderBrowser& browser, const QString& folder) {
        auto* model = qobject_cast<QFileSystemModel*>(browser.Tree()->model());
        return model ? model->index(folder) : QModelIndex();
    }

    static bool InView(FolderBrowser& browser, const QString& folder) {
        const QModelIndex index = IndexOf(browser, folder);
        const QRect row = browser.Tree()->visualRect(index);
        return index.isValid() && !row.isEmpty() && browser.Tree()->viewport()->rect().contains(row.center());
    }

private slots:
    void initTestCase() {
        // Enough folders beside each other that the one chosen last lies far below the
        // first screen of the tree.
        for (int i = 0; i < 300; ++i)
            QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("d%1").arg(i, 3, 10, QLatin1Char('0')))));
        QVERIFY(QDir().mkpath(m_root.filePath("d250/PHONE")));
    }

    // The folder chosen last is chosen again, in view, in the path box, and can be
    // confirmed at once; a folder that is gone chooses nothing.
    void OpensAtRemembered_data() {
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<bool>("chosen");
        QTest::newRow("far down the tree") << "d250/PHONE" << true;
        QTest::newRow("gone") << "d250/GONE" << false;
    }
    void OpensAtRemembered() {
        QFETCH(QString, remembered);
        QFETCH(bool, chosen);
        const QString folder = QDir::cleanPath(m_root.filePath(remembered));
        FolderBrowser browser(QStringLiteral("请选择手机所在的盘符"));
        browser.OpenAt(folder);
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        QApplication::setActiveWindow(&browser);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(browser.PathBox()));
        if (!chosen) {
            QVERIFY(browser.PathBox()->text().isEmpty());
            QVERIFY(!browser.OkButton()->isEnabled());
            return;
        }
        QCOMPARE(browser.PathBox()->text(), QDir::toNativeSeparators(folder));
        QCOMPARE(browser.PathBox()->selectedText(), browser.PathBox()->text());
        QVERIFY(browser.OkButton()->isEnabled());
        QCOMPARE(browser.Tree()->currentIndex(), IndexOf(browser, folder));
        QTRY_VERIFY_WITH_TIMEOUT(InView(browser, folder), 10000);
        QCOMPARE(browser.Folder(), folder);
    }

    // What is typed replaces the path shown; Enter confirms it.
    void TypingReplacesThePath() {
        const QString folder = QDir::cleanPath(m_root.filePath("d250/PHONE"));
        const QString typed = QDir::cleanPath(m_root.filePath("d007"));
        FolderBrowser browser(QStringLiteral("请选择手机所在的盘符"));
        browser.OpenAt(folder);
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        QApplication::setActiveWindow(&browser);
        QTRY_VERIFY(QApplication::focusWidget());
        bool accepted = false;
        connect(&browser, &QDialog::accepted, this, [&accepted] { accepted = true; });
        QTest::keyClicks(QApplication::focusWidget(), typed);
        QCOMPARE(browser.PathBox()->text(), typed);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(accepted);
        QCOMPARE(browser.Folder(), typed);
    }

    // The removable disks stand above the tree (those that exist); a click chooses one.
    void RemovableDisksListed() {
        const QString phone = QDir::cleanPath(m_root.filePath("d250/PHONE"));
        const QString card = QDir::cleanPath(m_root.filePath("d003"));
        const QByteArray before = qgetenv("KESTREL_REMOVABLE");
        qputenv("KESTREL_REMOVABLE", (phone + ":" + m_root.filePath("missing") + ":" + card).toLocal8Bit());
        const QStringList disks = FolderBrowser::RemovableDisks();
        FolderBrowser browser(QStringLiteral("请选择手机所在的盘符"));
        qputenv("KESTREL_REMOVABLE", before);
        QVERIFY(disks.contains(phone));
        QVERIFY(disks.contains(card));
        QVERIFY(!disks.contains(QDir::cleanPath(m_root.filePath("missing"))));

        QListWidget* list = browser.DiskList();
        QCOMPARE(list->count(), disks.size());
        QListWidgetItem* phoneItem = nullptr;
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text() == QStringLiteral("PHONE（%1）").arg(QDir::toNativeSeparators(phone)))
                phoneItem = list->item(i);
        QVERIFY(phoneItem);
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        QVERIFY(!browser.OkButton()->isEnabled());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(phoneItem).center());
        QCOMPARE(browser.PathBox()->text(), QDir::toNativeSeparators(phone));
        QVERIFY(browser.OkButton()->isEnabled());
        QCOMPARE(browser.Tree()->currentIndex(), IndexOf(browser, phone));
    }

    // With none, the list says so and offers nothing to choose.
    void NoRemovableDisk() {
        const QByteArray before = qgetenv("KESTREL_REMOVABLE");
        qputenv("KESTREL_REMOVABLE", m_root.filePath("missing").toLocal8Bit());
        const bool none = FolderBrowser::RemovableDisks().isEmpty();
        FolderBrowser browser(QStringLiteral("请选择手机所在的盘符"));
        qputenv("KESTREL_REMOVABLE", before);
        if (!none)
            QSKIP("this machine has a removable disk mounted");
        QCOMPARE(browser.DiskList()->count(), 1);
        QCOMPARE(browser.DiskList()->item(0)->text(), QStringLiteral("没有检测到可移动磁盘"));
        QCOMPARE(browser.DiskList()->item(0)->flags(), Qt::NoItemFlags);
    }
};

QTEST_MAIN(FolderBrowserTest)
#include "FolderBrowserTest.moc"
