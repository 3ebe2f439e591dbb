// Shows the HTML page named by its argument (a path or a file URL) in a window titled
// after the page, as far as a rich-text view renders it.

#include <QApplication>
#include <QFile>
#include <QTextBrowser>
#include <QUrl>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString arg = QString::fromLocal8Bit(argv[1]);
    const QUrl url = QUrl::fromUserInput(arg);
    QFile file(url.isLocalFile() ? url.toLocalFile() : arg);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QTextBrowser view;
    view.setHtml(QString::fromUtf8(file.readAll()));
    view.setWindowTitle(view.documentTitle());
    view.resize(800, 900);
    view.show();
    return app.exec();
}
