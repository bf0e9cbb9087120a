// A real XDND drag source for the end-to-end tests: a small window at a fixed place of the
// screen that starts a drag of the given local paths (as file URLs) when pressed, offering
// copy and move. Driven with xdotool: press on the window, move to the target, release.
// Prints "ready" once the window is shown, "over copy|move|link|none" each time the target
// under the pointer answers with another action, and "dropped copy|move|link|none" when the drag
// ends; runs until ended (the target may read the data after that).
// With --target the window takes drops instead and prints "drop <action> <url>" per URL (a check
// of the tool itself).
//
// usage: pelu-e2e-drag-source [--at X,Y] [--target] PATH...
#include <QCommandLineParser>
#include <QDrag>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QRasterWindow>
#include <QUrl>

#include <cstdio>

namespace {

void out(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QString actionName(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction: return QStringLiteral("copy");
    case Qt::MoveAction: return QStringLiteral("move");
    case Qt::LinkAction: return QStringLiteral("link");
    default: return QStringLiteral("none");
    }
}

class DragWindow final : public QRasterWindow {
public:
    DragWindow(QList<QUrl> urls, bool target) : urls_(std::move(urls)), target_(target) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(QRect(QPoint(), size()), target_ ? QColor(40, 120, 60) : QColor(200, 90, 30));
        p.setPen(Qt::white);
        p.drawText(QRect(QPoint(), size()), Qt::AlignCenter,
                   target_ ? QStringLiteral("drop here") : QStringLiteral("drag me"));
    }
    void exposeEvent(QExposeEvent* e) override
    {
        QRasterWindow::exposeEvent(e);
        if (isExposed() && !announced_) {
            announced_ = true;
            out(QStringLiteral("ready"));
        }
    }
    void mousePressEvent(QMouseEvent*) override
    {
        if (target_ || dragging_)
            return;
        dragging_ = true;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(urls_);
        drag->setMimeData(data);
        connect(drag, &QDrag::actionChanged, this,
                [](Qt::DropAction action) { out(QStringLiteral("over ") + actionName(action)); });
        const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
        // Stays running: the target may still be reading the data from this window.
        out(QStringLiteral("dropped ") + actionName(result));
    }

private:
    QList<QUrl> urls_;
    bool target_;
    bool announced_ = false;
    bool dragging_ = false;
};

// QRasterWindow has no drop handlers; a target takes them from the event stream.
class DropFilter final : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
            static_cast<QDropEvent*>(e)->acceptProposedAction();
            return true;
        }
        if (e->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(e);
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            for (const QUrl& url : drop->mimeData()->urls())
                out(QStringLiteral("drop copy ") + url.toString(QUrl::FullyEncoded));
            return true;
        }
        return QObject::eventFilter(o, e);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption atOption(QStringLiteral("at"), QStringLiteral("Top-left corner of the window."),
                                QStringLiteral("x,y"), QStringLiteral("0,0"));
    QCommandLineOption targetOption(QStringLiteral("target"), QStringLiteral("Take drops instead."));
    parser.addOptions({atOption, targetOption});
    parser.addPositionalArgument(QStringLiteral("paths"), QStringLiteral("Local paths to drag."));
    parser.process(app);
    const bool target = parser.isSet(targetOption);
    if (!target && parser.positionalArguments().isEmpty())
        parser.showHelp(2);

    QList<QUrl> urls;
    for (const QString& path : parser.positionalArguments())
        urls.append(QUrl::fromLocalFile(path));
    const QStringList at = parser.value(atOption).split(QLatin1Char(','));

    DragWindow window(urls, target);
    DropFilter filter;
    if (target)
        window.installEventFilter(&filter);
    window.setFlag(Qt::FramelessWindowHint);
    window.setGeometry(at.value(0).toInt(), at.value(1).toInt(), 120, 60);
    window.show();
    return app.exec();
}
