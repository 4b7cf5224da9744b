// A stand-in for a file manager in the real-drag test: a small window that,
// when pressed, starts a drag of the files named on its command line, as a
// "text/uri-list" of file URLs, offering copy, move and link as file managers
// do. It prints the action the drop target chose and exits a little later.
//   drag_source X Y FILE...

#include <QApplication>
#include <QDrag>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

const char* actionName(Qt::DropAction action) {
    switch (action) {
        case Qt::CopyAction:
            return "copy";
        case Qt::MoveAction:
            return "move";
        case Qt::LinkAction:
            return "link";
        default:
            return "none";
    }
}

class DragSource : public QLabel {
  public:
    explicit DragSource(QList<QUrl> urls)
        : QLabel(QStringLiteral("Ziehen")), m_urls(std::move(urls)) {
        setWindowTitle(QStringLiteral("Drag-Quelle"));
        setAlignment(Qt::AlignCenter);
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            return;
        }
        auto* drag = new QDrag(this);  // a child of the window
        auto* mime = new QMimeData;    // owned by the drag
        mime->setUrls(m_urls);
        drag->setMimeData(mime);
        const Qt::DropAction action =
            drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        std::printf("%s\n", actionName(action));
        std::fflush(stdout);
        // On X11 the drop target fetches the data after the drag has ended
        // here, as a file manager that keeps running would give it.
        QTimer::singleShot(
            3000, qApp, [action] { QCoreApplication::exit(action == Qt::IgnoreAction ? 1 : 0); });
    }

  private:
    QList<QUrl> m_urls;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: drag_source X Y FILE...\n");
        return 2;
    }
    QList<QUrl> urls;
    for (int i = 3; i < argc; ++i) {
        urls << QUrl::fromLocalFile(QFile::decodeName(argv[i]));
    }
    DragSource source(urls);
    source.setGeometry(QString::fromLocal8Bit(argv[1]).toInt(),
                       QString::fromLocal8Bit(argv[2]).toInt(), 160, 80);
    source.show();
    return QApplication::exec();
}
