/*
 * Shows a modal box with the program's version, build date and library licences. AboutHtml
 * assembles the rich text from a local table, one list item per library, and the constructor puts
 * it into a read-only browser under a logo and title. The static functions need no dialog, so the
 * version and text can be had without opening one.
 */
#include "ui/frmAbout.h"

#include "ui/Skin.h"
#include "ui/UiFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <curl/curl.h>
#include <libdeflate.h>
#include <pugixml.hpp>
#include <zlib.h>

namespace {

struct Library {
    QString name;
    QString version;
    QString licence;
};

// PUGIXML_VERSION packs the number into one integer: 1130 / 1000 is 1, and 1130 % 1000 / 10 is 13.
QString PugixmlVersion() {
    // 1130 is 1.13
    return QStringLiteral("%1.%2").arg(PUGIXML_VERSION / 1000).arg(PUGIXML_VERSION % 1000 / 10);
}

}  // namespace

QString frmAbout::Version() { return QStringLiteral(KESTREL_VERSION); }

QString frmAbout::BuildDate() { return QStringLiteral(KESTREL_BUILD_DATE); }

QString frmAbout::AboutHtml() {
    // Qt, libcurl and zlib are asked at run time and so report the library actually loaded. The
    // other versions are constants fixed when the program was built.
    const Library libs[] = {
        {QStringLiteral("Qt"), QString::fromLatin1(qVersion()),
         QStringLiteral(
             "GNU LGPL-3.0（动态链接，可替换）。源代码：https://download.qt.io/official_releases/qt/ ，"
             "或 Debian 源码包 qt6-base（apt-get source qt6-base）")},
        {QStringLiteral("libcurl"), QString::fromLatin1(curl_version_info(CURLVERSION_NOW)->version),
         QStringLiteral("curl 许可（MIT 类）")},
        {QStringLiteral("pugixml"), PugixmlVersion(), QStringLiteral("MIT 许可")},
        {QStringLiteral("minizip"), QStringLiteral(KESTREL_MINIZIP_VERSION), QStringLiteral("zlib 许可")},
        {QStringLiteral("zlib"), QString::fromLatin1(zlibVersion()), QStringLiteral("zlib 许可")},
        {QStringLiteral("libdeflate"), QStringLiteral(LIBDEFLATE_VERSION_STRING), QStringLiteral("MIT 许可")},
        {QStringLiteral("libsystemd"), QStringLiteral(KESTREL_LIBSYSTEMD_VERSION),
         QStringLiteral("GNU LGPL-2.1 或更高版本（动态链接）")},
    };
    QString html = QStringLiteral(
                       "<p><b>Kestrel手机管家</b></p>"
                       "<p>版本：%1<br>构建日期：%2</p>"
                       "<p>本程序的许可：专有软件，版权所有，保留一切权利。</p>"
                       "<p>本程序使用以下开源库，各按其许可提供：</p><ul>")
                       .arg(Version(), BuildDate());
    // The values go in through one arg call, so a percent sign inside a version or licence is not
    // taken for a placeholder. Version and licence are escaped; the names are plain literals from
    // the table above.
    for (const Library& lib : libs)
        html += QStringLiteral("<li><b>%1</b> %2：%3</li>")
                    .arg(lib.name, lib.version.toHtmlEscaped(), lib.licence.toHtmlEscaped());
    html +=
        QStringLiteral("</ul><p>各库的许可全文随 Debian 系统安装在 /usr/share/doc 下对应的文件夹中。</p>");
    return html;
}

frmAbout::frmAbout(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("关于Kestrel手机管家"));
    setModal(true);
    resize(480, 420);

    auto* logo = new QLabel(this);
    logo->setPixmap(SkinImage(0));
    auto* title = new QLabel(QStringLiteral("Kestrel手机管家 ") + Version(), this);
    title->setFont(KsFont(12, true));

    m_text = new QTextBrowser(this);
    m_text->setFont(KsFont(10.5));
    // Keeps the browser from navigating away from this text if a link in it is activated.
    m_text->setOpenLinks(false);
    m_text->setHtml(AboutHtml());
    m_text->setAccessibleName(QStringLiteral("关于"));

    m_ok = new QPushButton(QStringLiteral("确定"), this);
    // As the default button it answers Enter; Escape is handled by QDialog itself.
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* head = new QHBoxLayout;
    head->addWidget(logo);
    head->addWidget(title, 1);
    auto* foot = new QHBoxLayout;
    foot->addStretch(1);
    foot->addWidget(m_ok);
    auto* layout = new QVBoxLayout(this);
    // Adding the two rows hands their ownership to the outer layout, which belongs to the dialog.
    layout->addLayout(head);
    layout->addWidget(m_text, 1);
    layout->addLayout(foot);
}

// Enter and Escape both close it; the focus shows on the button.
void frmAbout::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Set on each show, after the base class has handled the event, so that a reopened box starts
    // on the button again and not in the text.
    m_ok->setFocus(Qt::ActiveWindowFocusReason);
}
