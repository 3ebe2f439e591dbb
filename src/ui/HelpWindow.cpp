/*
 * Shows a help page in a window that its owner finds again among its direct children, so no
 * pointer to it is kept. Open reuses that window or makes one, then brings it to the front.
 */
#include "ui/HelpWindow.h"

#include "ui/Skin.h"
#include "ui/UiFont.h"

#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

HelpWindow::HelpWindow(const QString& page, QWidget* parent) : QWidget(parent, Qt::Window) {
    // Closing deletes the window, so a later Open builds a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(g_skin.icoLogo);
    m_view = new QTextBrowser(this);
    m_view->setFont(KsFont(10.5));
    // Pages of the help folder stay here; addresses of the web are the browser's, if any.
    m_view->setOpenExternalLinks(true);
    m_view->setSource(QUrl::fromLocalFile(page));
    m_view->setAccessibleName(QStringLiteral("帮助"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Read after setSource, which has loaded the page by then.
    const QString title = m_view->documentTitle();
    setWindowTitle(title.isEmpty() ? QStringLiteral("Kestrel手机管家帮助") : title);
    resize(720, 640);
}

HelpWindow* HelpWindow::Open(const QString& page, QWidget* owner) {
    if (!QFileInfo(page).isReadable())
        return nullptr;
    // A window already open keeps the page it shows; page is loaded only into a new one.
    HelpWindow* help = Current(owner);
    if (!help)
        help = new HelpWindow(page, owner);
    help->show();
    help->raise();
    help->activateWindow();
    return help;
}

HelpWindow* HelpWindow::Current(QWidget* owner) {
    // Without an owner nothing is found, so each Open makes another window.
    return owner ? owner->findChild<HelpWindow*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}
