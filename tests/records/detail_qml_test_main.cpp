// Qt Quick tests of the transfer detail page over a scripted core: a small transfer tree
// answered page by page as the core would.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "controls/icons/svg_image_provider.h"
#include "controls/theme/app_theme.h"
#include "controls/theme/system_appearance.h"
#include "fake_ffi_caller.h"
#include "files/media_tile_image_provider.h"
#include "foundation/toast_sink.h"
#include "frame_counter.h"
#include "navigation_log.h"

// Lets the transfer detail page run in QML tests without a core. Fixtures builds the scripted
// transfers, puts its own caller in place of the process-wide one and answers each page request
// from those lists after logging it. Setup first gives the theme an appearance source that tests
// can switch and then, once the engine exists, registers the image providers and the singletons
// the tests import. Between tests, reset() clears the log of requests and toasts but leaves the
// transfers as they are.
Q_IMPORT_QML_PLUGIN(Pelu_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_FilesPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_RecordsPlugin)

using namespace pelu;
using core2host::TransferItemDetail;

namespace {

// Items at the root are in top. The key of children is a folder's relative path, the same text a
// request carries as its parent path.
struct ScriptedTransfer {
    core2host::TransferDetailDirection direction = core2host::TRANSFER_DETAIL_DIRECTION_SEND;
    core2host_entity::TransferStatus status = core2host_entity::TRANSFER_STATUS_COMPLETED;
    QList<TransferItemDetail> top;
    QHash<QString, QList<TransferItemDetail>> children;
};

TransferItemDetail node(core2host_entity::TransferItemNodeType type, const QString& path, const QString& local,
                        uint64_t size, bool completed = true)
{
    // The counter is shared by all transfers, so no two nodes get the same file id.
    static uint64_t nextId = 1;
    TransferItemDetail item;
    item.set_nodetype(type);
    item.set_fileid(nextId++);
    item.set_relativepath(path.toStdString());
    // The name is what follows the last slash: "Photos 2024/Trip" becomes "Trip", and a path
    // without a slash is its own name.
    item.set_name(path.section(QLatin1Char('/'), -1).toStdString());
    item.set_localpath(local.toStdString());
    item.set_size(size);
    item.set_transfercompleted(completed);
    return item;
}

TransferItemDetail image(const QString& path, const QString& local, bool completed = true)
{
    TransferItemDetail item = node(core2host_entity::TRANSFER_ITEM_NODE_TYPE_MEDIA, path, local, 48213, completed);
    // This is what puts the item into the media category, since kindOf() looks at the media type
    // and, apart from folders, not at the node type.
    item.set_mediatype(core2host::TRANSFER_MEDIA_TYPE_IMAGE);
    return item;
}

} // namespace

// The scripted transfers, their files, a switch between light and dark, toasts seen, and where
// screenshots go.
class Fixtures : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString screenshotDir READ screenshotDir CONSTANT)
    Q_PROPERTY(int requestCount READ requestCount NOTIFY requested)
    // Each request as "<transfer id>/<category>/<parent>@<offset>".
    Q_PROPERTY(QStringList requests READ requests NOTIFY requested)
    Q_PROPERTY(QStringList toasts READ toasts NOTIFY toastShown)
public:
    explicit Fixtures(ManualAppearanceSource* appearance) : appearance_(appearance)
    {
        // Writes IMG_1000.png to IMG_1005.png, each with its own background hue and a larger
        // circle, so that they can be told apart on screen. For i = 5 the background hue is 235,
        // the circle's is 395 % 360 = 35 and its radius is 90.
        for (int i = 0; i < 6; ++i) {
            QImage picture(320, 240, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv((i * 47) % 360, 120, 225));
            QPainter p(&picture);
            p.setBrush(QColor::fromHsv((i * 47 + 160) % 360, 170, 170));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPoint(160, 120), 50 + 8 * i, 50 + 8 * i);
            picture.save(dir_.filePath(QStringLiteral("IMG_%1.png").arg(1000 + i)));
        }
        const auto file = core2host_entity::TRANSFER_ITEM_NODE_TYPE_FILE;
        const auto folder = core2host_entity::TRANSFER_ITEM_NODE_TYPE_DIRECTORY;
        const QString d = dir_.path();

        // 1: a sent transfer of media, files and folders.
        ScriptedTransfer& mixed = transfers_[1];
        // The reference mixed points into transfers_, and a QHash may move its values when another
        // key is added. Each transfer is therefore filled completely before the next one is looked
        // up.
        auto photos = node(folder, "Photos 2024", d, 0);
        // File counts are set by hand and not derived from children, so a change to a folder's
        // contents below does not change them.
        photos.set_directoryfilecount(3);
        auto docs = node(folder, "Docs", d, 0);
        docs.set_directoryfilecount(12);
        mixed.top << photos << docs;
        for (int i = 0; i < 4; ++i)
            mixed.top << image(QStringLiteral("IMG_%1.png").arg(1000 + i),
                               dir_.filePath(QStringLiteral("IMG_%1.png").arg(1000 + i)));
        auto clip = node(file, "clip.mp4", d + "/clip.mp4", 73400320);
        // node() made a plain file; the node type and the media type are both changed so that the
        // clip is listed as a video among the media.
        clip.set_nodetype(core2host_entity::TRANSFER_ITEM_NODE_TYPE_MEDIA);
        clip.set_mediatype(core2host::TRANSFER_MEDIA_TYPE_VIDEO);
        clip.set_sourcemediakind(core2host_entity::TRANSFER_MEDIA_KIND_ANDROID_MOTION_PHOTO);
        // The last name contains tag-like text, so a label that reads it as rich text shows
        // something other than the name. It has no closing tag because node() cuts the name at the
        // last slash.
        mixed.top << clip << node(file, "Quarterly report.pdf", d + "/Quarterly report.pdf", 2202009)
                  << node(file, "<b>notes<b>.txt", d + "/notes.txt", 812);
        for (int i = 4; i < 6; ++i)
            mixed.children["Photos 2024"] << image(QStringLiteral("Photos 2024/IMG_%1.png").arg(1000 + i),
                                                   dir_.filePath(QStringLiteral("IMG_%1.png").arg(1000 + i)));
        // Trip has no entry of its own in children, so opening it yields an empty page.
        auto trip = node(folder, "Photos 2024/Trip", d, 0);
        mixed.children["Photos 2024"] << trip;
        // Padding to two digits gives page-01 to page-12, which keeps the order by text the same
        // as the order by number. The sizes grow from 10240 to 122880.
        for (int i = 0; i < 12; ++i)
            mixed.children["Docs"] << node(
                file, QStringLiteral("Docs/page-%1.docx").arg(i + 1, 2, 10, QLatin1Char('0')), {}, 10240 * (i + 1));

        // 2: a received transfer that failed half-way.
        ScriptedTransfer& failed = transfers_[2];
        failed.direction = core2host::TRANSFER_DETAIL_DIRECTION_RECEIVE;
        failed.status = core2host_entity::TRANSFER_STATUS_FAILED;
        // Two items arrived and two did not. Of the unfinished ones, the image has a local path
        // and setup.exe has none, so both forms occur.
        failed.top << image("IMG_1000.png", dir_.filePath("IMG_1000.png"))
                   << image("IMG_1001.png", dir_.filePath("IMG_1001.png"), false)
                   << node(file, "setup.exe", {}, 104857600, false) << node(file, "readme.md", d + "/readme.md", 2048);

        // 3: many files, more than a page.
        ScriptedTransfer& many = transfers_[3];
        for (int i = 0; i < 120; ++i)
            many.top << node(file, QStringLiteral("file-%1.txt").arg(i, 3, 10, QLatin1Char('0')), {}, 100 + i);

        // The request is taken by value so that it lives in the coroutine's own frame for as long
        // as the coroutine runs.
        caller_.pageTransferItemsHandler = [this](core2host::Request_PageTransferItems request)
            -> QCoro::Task<Result<core2host::Response_PageTransferItems>> {
            // Logging comes before answering, so a request is already in the list when its reply
            // reaches the page.
            ++requestCount_;
            requests_ << QStringLiteral("%1/%2/%3@%4")
                             .arg(request.transferid())
                             .arg(int(request.category()))
                             .arg(QString::fromStdString(request.parentrelativepath()))
                             .arg(request.offset());
            emit requested();
            co_return answer(request);
        };
        FFICallerFactory::instance().setCallerForTesting(&caller_);
        ToastSink::install([this](const QString& message, ToastSinkKind, int) {
            toasts_ << message;
            emit toastShown();
        });
    }
    // The caller is a member of this object, so the factory has to let go of it before it is
    // destroyed.
    ~Fixtures() override { FFICallerFactory::instance().setCallerForTesting(nullptr); }

    // Empty when the variable is not set.
    QString screenshotDir() const { return qEnvironmentVariable("PELU_SCREENSHOT_DIR"); }
    int requestCount() const { return requestCount_; }
    QStringList requests() const { return requests_; }
    QStringList toasts() const { return toasts_; }
    Q_INVOKABLE void setDark(bool dark) { appearance_->setDark(dark); }
    // No signal is emitted here: a direct read gives the cleared values, while a binding is
    // updated with the next request or toast.
    Q_INVOKABLE void reset()
    {
        requestCount_ = 0;
        requests_.clear();
        toasts_.clear();
    }

signals:
    void requested();
    void toastShown();

private:
    // Builds a reply in three steps: pick the list that the parent and category ask for, count the
    // whole top level by kind, then cut out the requested page.
    Result<core2host::Response_PageTransferItems> answer(const core2host::Request_PageTransferItems& request) const
    {
        // 98: a transfer whose pages fail.
        if (request.transferid() == 98)
            return {std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, QStringLiteral("down"), {}}};
        // An id that was not scripted is no failure. It gets an empty reply with zero counts and
        // no further page.
        const auto found = transfers_.constFind(request.transferid());
        core2host::Response_PageTransferItems reply;
        if (found == transfers_.constEnd())
            return {reply, AppError{}};
        const ScriptedTransfer& t = *found;
        const QString parent = QString::fromStdString(request.parentrelativepath());
        auto kindOf = [](const TransferItemDetail& item) {
            if (item.nodetype() == core2host_entity::TRANSFER_ITEM_NODE_TYPE_DIRECTORY)
                return core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY;
            return item.mediatype() != core2host::TRANSFER_MEDIA_TYPE_UNKNOWN
                ? core2host::TRANSFER_CONTENT_CATEGORY_MEDIA
                : core2host::TRANSFER_CONTENT_CATEGORY_FILE;
        };
        // Inside a folder the category plays no part and all children are listed. At the root the
        // directory-child category takes every item, while another category takes only the items
        // of its kind.
        QList<TransferItemDetail> list;
        if (!parent.isEmpty())
            list = t.children.value(parent);
        else
            for (const auto& item : t.top)
                if (request.category() == core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD ||
                    kindOf(item) == request.category())
                    list << item;
        // The counts cover the whole top level whatever category, folder or page was asked for.
        // Transfer 1 gives 5 media, 2 files and 2 folders.
        for (const auto& item : t.top) {
            switch (kindOf(item)) {
            case core2host::TRANSFER_CONTENT_CATEGORY_MEDIA: reply.set_mediacount(reply.mediacount() + 1); break;
            case core2host::TRANSFER_CONTENT_CATEGORY_FILE: reply.set_filecount(reply.filecount() + 1); break;
            default: reply.set_directorycount(reply.directorycount() + 1); break;
            }
        }
        // For transfer 3 with a page size of 50, offset 100 gives items 100 to 119: to is min(120,
        // 150) = 120, so there is no further page.
        const int from = int(request.offset());
        const int to = std::min(int(list.size()), from + int(request.pagesize()));
        for (int i = from; i < to; ++i)
            *reply.add_items() = list[i];
        // With an offset past the end, such as 200 of 120, the loop adds nothing and the larger
        // value keeps the next offset from going backwards.
        reply.set_nextoffset(uint32_t(std::max(from, to)));
        reply.set_hasmore(to < list.size());
        reply.set_category(request.category());
        reply.set_direction(t.direction);
        reply.set_transferstatus(t.status);
        return {reply, AppError{}};
    }

    QTemporaryDir dir_;
    ManualAppearanceSource* appearance_;
    testing::FakeFFICaller caller_;
    QHash<quint64, ScriptedTransfer> transfers_;
    int requestCount_ = 0;
    QStringList requests_;
    QStringList toasts_;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        // The style has to be chosen before any QML that imports Qt Quick Controls is loaded, so
        // this happens before the engine exists.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        appearance_ = new ManualAppearanceSource(false);
        // The theme and Fixtures share this one source, which is how setDark() called from QML
        // reaches the theme.
        AppTheme::instance()->setAppearanceSource(appearance_);
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        registerControlImageProviders(*engine);
        registerMediaTileImageProvider(*engine);
        fixtures_ = new Fixtures(appearance_);
        qmlRegisterSingletonInstance("DetailTest", 1, 0, "Fixtures", fixtures_);
        qmlRegisterType<pelu::testing::FrameCounter>("DetailTest", 1, 0, "FrameCounter");
        // The engine does not own a registered instance and it has to outlive the engine, hence
        // the static.
        static pelu::testing::NavigationLog navigation;
        qmlRegisterSingletonInstance("DetailTest", 1, 0, "NavigationLog", &navigation);
    }

private:
    ManualAppearanceSource* appearance_ = nullptr;
    Fixtures* fixtures_ = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(records_detail_qml, Setup)

#include "detail_qml_test_main.moc"
