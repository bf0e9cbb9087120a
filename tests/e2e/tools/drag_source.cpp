// A real XDND drag source for the end-to-end tests: a small window at a fixed place of the
// screen that starts a drag of the given local paths (as file URLs) when pressed, offering the
// actions of --actions (default "copy,move"; the first is the one it proposes, as a file
// manager proposes a move within one disk). Driven with xdotool: press on the window, move to the target, release.
// Prints "ready" once the window is shown, "over copy|move|link|none" each time the target
// under the pointer answers with another action, and "dropped copy|move|link|none" when the drag
// ends; runs until ended (the target may read the data after that).
// With --target the window takes drops instead and prints "drop <action> <url>" per URL (a check
// of the tool itself).
//
// usage: pelu-e2e-drag-source [--at X,Y] [--actions copy|move|link,...] [--target] PATH...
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

// "move,copy": the offered actions, and the first of them as the proposed one.
bool parseActions(const QString& list, Qt::DropActions* offered, Qt::DropAction* proposed)
{
    *offered = {};
    *proposed = Qt::IgnoreAction;
    for (const QString& name : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        Qt::DropAction action = Qt::IgnoreAction;
        if (name == QLatin1String("copy"))
            action = Qt::CopyAction;
        else if (name == QLatin1String("move"))
            action = Qt::MoveAction;
        else if (name == QLatin1String("link"))
            action = Qt::LinkAction;
        else
            return false;
        if (*proposed == Qt::IgnoreAction)
            *proposed = action;
        *offered |= action;
    }
    return *proposed != Qt::IgnoreAction;
}

class DragWindow final : public QRasterWindow {
public:
    DragWindow(QList<QUrl> urls, bool target, Qt::DropActions offered, Qt::DropAction proposed)
        : urls_(std::move(urls)), target_(target), offered_(offered), proposed_(proposed)
    {
    }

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
        const Qt::DropAction result = drag->exec(offered_, proposed_);
        // Stays running: the target may still be reading the data from this window.
        out(QStringLiteral("dropped ") + actionName(result));
    }

private:
    QList<QUrl> urls_;
    bool target_;
    Qt::DropActions offered_;
    Qt::DropAction proposed_;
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
    QCommandLineOption actionsOption(QStringLiteral("actions"),
                                     QStringLiteral("Offered actions, the proposed one first."), QStringLiteral("list"),
                                     QStringLiteral("copy,move"));
    QCommandLineOption targetOption(QStringLiteral("target"), QStringLiteral("Take drops instead."));
    parser.addOptions({atOption, actionsOption, targetOption});
    parser.addPositionalArgument(QStringLiteral("paths"), QStringLiteral("Local paths to drag."));
    parser.process(app);
    const bool target = parser.isSet(targetOption);
    if (!target && parser.positionalArguments().isEmpty())
        parser.showHelp(2);
    Qt::DropActions offered;
    Qt::DropAction proposed = Qt::IgnoreAction;
    if (!parseActions(parser.value(actionsOption), &offered, &proposed))
        parser.showHelp(2);

    QList<QUrl> urls;
    for (const QString& path : parser.positionalArguments())
        urls.append(QUrl::fromLocalFile(path));
    const QStringList at = parser.value(atOption).split(QLatin1Char(','));

    DragWindow window(urls, target, offered, proposed);
    DropFilter filter;
    if (target)
        window.installEventFilter(&filter);
    window.setFlag(Qt::FramelessWindowHint);
    window.setGeometry(at.value(0).toInt(), at.value(1).toInt(), 120, 60);
    window.show();
    return app.exec();
}
