/*
 * Runs the Transfer module's Qt Quick Tests against in-process fakes. Quick Test calls Setup's
 * slots in turn: the first prepares the application and keeps the appearance source, the second
 * passes it to Fixtures and registers the TransferTest types. QML then drives the fakes through
 * the Fixtures singleton, which forwards to PageWorld for devices and clipboard texts and itself
 * makes files and sends drags.
 */
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "../support/frame_counter.h"
#include "../support/quick_test_setup.h"
#include "../support/test_gate.h"
#include "../support/theme_blend.h"
#include "bridge/ffi_caller.h"
#include "controls/icons/svg_image_provider.h"
#include "controls/theme/app_theme.h"
#include "controls/theme/system_appearance.h"
#include "fake_ffi_caller.h"
#include "fake_received_clipboard.h"
#include "transfer/transfer_page_controller.h"
#include "transfer/transfer_selection_controller.h"

// Statically linked QML modules need these references; without them the linker can drop a plugin
// and its import then fails in QML.
Q_IMPORT_QML_PLUGIN(Pelu_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_FilesPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_TransferPlugin)

namespace {

// The Transfer page's outside world: a core that lists one online and one offline device, the
// offscreen platform's clipboard (this process's own, empty at start), and clipboard texts from a
// peer that the test sends.
class PageWorld {
public:
    // The device handler is set before the caller is installed, so the first request through the
    // factory already finds an answer.
    PageWorld()
    {
        caller_.getAllDeviceInfosHandler = [this](core2host::Request_GetAllDeviceInfos)
            -> QCoro::Task<pelu::Result<core2host::Response_GetAllDeviceInfos>> {
            // The local pointer keeps the gate alive while this call is suspended, since
            // releaseDevices() drops the world's own pointer. A request waits on the gate that was
            // in place when it was made, not on a later one.
            if (std::shared_ptr<pelu::testing::Gate> gate = devicesGate_)
                co_await gate->wait();
            core2host::Response_GetAllDeviceInfos answer;
            const std::pair<const char*, core2host_entity::ConnectionStatus> devices[] = {
                {"Studio", core2host_entity::CONNECTION_STATUS_CONNECTED},
                {"Old Laptop", core2host_entity::CONNECTION_STATUS_DISCONNECTED}};
            for (const auto& [name, status] : devices) {
                auto* info = answer.add_deviceinfos();
                // Ids derive from the names, giving "id-Studio" and "id-Old Laptop".
                info->set_deviceid(std::string("id-") + name);
                info->set_devicename(name);
                info->set_connectionstatus(status);
                info->set_deviceplatform(core2host_entity::PLATFORM_LINUX);
            }
            co_return pelu::testing::okResult(answer);
        };
        // The factory gets the address of a member, so this object must stay alive while pages
        // make calls.
        pelu::FFICallerFactory::instance().setCallerForTesting(&caller_);
        // The last argument receives the layer's reports, which are dropped here;
        // received_clipboard_test.cpp checks them.
        layerState_ = std::make_unique<pelu::ClipboardReceiveDialogLayerState>(
            events_, clipboard_, [](const QString&, const QVariantMap&) {});
    }
    pelu::ClipboardReceiveDialogLayerState* layerState() const { return layerState_.get(); }
    void arrive(const QString& name, const QString& text) { events_.arrive(name.toStdString(), text.toStdString()); }
    // Device lists asked for from now on are answered once releaseDevices() is called.
    void holdDevices() { devicesGate_ = std::make_shared<pelu::testing::Gate>(); }
    void releaseDevices()
    {
        // Null when nothing is held, so a release without a hold does nothing.
        if (devicesGate_)
            devicesGate_->open();
        // Later requests find no gate and are answered at once.
        devicesGate_.reset();
    }

private:
    pelu::testing::FakeFFICaller caller_;
    std::shared_ptr<pelu::testing::Gate> devicesGate_;
    pelu::testing::FakeClipboardEvents events_;
    pelu::testing::FakeClipboard clipboard_;
    // Declared last so that it is destroyed first, while the events and clipboard it was built
    // with still exist.
    std::unique_ptr<pelu::ClipboardReceiveDialogLayerState> layerState_;
};

// A drag event whose source proposes `proposed`, as another application's drag arrives.
template <typename Event> class ProposedDrag : public Event {
public:
    ProposedDrag(QPointF at, Qt::DropActions offered, const QMimeData* data, Qt::DropAction proposed)
        : Event(at.toPoint(), offered, data, Qt::LeftButton, Qt::NoModifier)
    {
        // Qt's constructor picks a default action itself, so both values are overwritten:
        // proposedAction() reads the first and dropAction() the second. The base depends on a
        // template parameter, hence `this->`.
        this->m_defaultAction = proposed;
        this->m_dropAction = proposed;
    }
};

// Separate from ProposedDrag because QDropEvent takes a QPointF, while the enter and move events
// take a whole-pixel QPoint.
class ProposedDrop : public QDropEvent {
public:
    ProposedDrop(QPointF at, Qt::DropActions offered, const QMimeData* data, Qt::DropAction proposed)
        : QDropEvent(at, offered, data, Qt::LeftButton, Qt::NoModifier)
    {
        m_defaultAction = proposed;
        m_dropAction = proposed;
    }
};

} // namespace

// Light and dark for the pictures, and where they go; the Transfer page's fakes.
class Fixtures : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString screenshotDir READ screenshotDir CONSTANT)
    Q_PROPERTY(QObject* receivedClipboard READ receivedClipboard CONSTANT)
public:
    explicit Fixtures(pelu::ManualAppearanceSource* appearance) : appearance_(appearance) {}
    // Empty when the variable is unset.
    QString screenshotDir() const { return qEnvironmentVariable("PELU_SCREENSHOT_DIR"); }
    Q_INVOKABLE void setDark(bool dark) { appearance_->setDark(dark); }

    // The received-clipboard layer's state, and a text arriving from a peer.
    QObject* receivedClipboard() const { return world_.layerState(); }
    Q_INVOKABLE void arriveClipboardText(const QString& name, const QString& text) { world_.arrive(name, text); }
    // Drags `url` onto the middle of `item` from a source offering `offered` and proposing
    // `proposed`: enter, a move, drop. Gives the action answered to each, -1 where refused.
    Q_INVOKABLE QVariantList dragAnswers(QQuickItem* item, int offered, int proposed, const QString& url)
    {
        // A null item, or one not in a window, gives an empty list instead of three answers.
        QQuickWindow* window = item ? item->window() : nullptr;
        if (!window)
            return {};
        QMimeData data;
        data.setUrls({QUrl(url)});
        // Scene coordinates are what the window's events carry: in a 100 by 40 item the local
        // point is (50, 20), then mapped.
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        const auto actions = Qt::DropActions(offered);
        const auto action = Qt::DropAction(proposed);
        // Refusal is -1 because 0 is already Qt::IgnoreAction; an accepted copy gives 1.
        auto answer = [](const QDropEvent& event) { return event.isAccepted() ? int(event.dropAction()) : -1; };
        ProposedDrag<QDragEnterEvent> enter(at, actions, &data, action);
        // sendEvent() returns after delivery, so the answers can be read from the events and the
        // mime data can live on the stack. Enter must come first, as it begins the drag for the
        // window.
        QCoreApplication::sendEvent(window, &enter);
        // Shifted by (4, 2) so that the move differs from the enter position; the drop lands where
        // the move ended.
        ProposedDrag<QDragMoveEvent> move(at + QPointF(4, 2), actions, &data, action);
        QCoreApplication::sendEvent(window, &move);
        ProposedDrop drop(at + QPointF(4, 2), actions, &data, action);
        QCoreApplication::sendEvent(window, &drop);
        return {answer(enter), answer(move), answer(drop)};
    }
    Q_INVOKABLE void holdDevices() { world_.holdDevices(); }
    Q_INVOKABLE void releaseDevices() { world_.releaseDevices(); }
    // `count` small files in a folder of their own ("png": pictures, else text), as file URLs.
    Q_INVOKABLE QList<QUrl> makeFiles(int count, const QString& kind = QString())
    {
        auto* dir = new QTemporaryDir;
        // Keeps the folder until Fixtures is destroyed, so the returned URLs stay valid after the
        // call. A folder per call also lets two calls use the same file names.
        dirs_.emplace_back(dir);
        QList<QUrl> urls;
        for (int i = 0; i < count; ++i) {
            const bool picture = kind == QLatin1String("png");
            // Zero-padding to five digits makes name order match creation order: file-00002.txt
            // sorts before file-00010.txt.
            const QString path = dir->filePath(QStringLiteral("%1-%2.%3")
                                                   .arg(picture ? QStringLiteral("IMG") : QStringLiteral("file"))
                                                   .arg(i, 5, 10, QLatin1Char('0'))
                                                   .arg(picture ? QStringLiteral("png") : QStringLiteral("txt")));
            if (picture) {
                QImage image(64, 48, QImage::Format_RGB32);
                // Steps the hue by 37 degrees so that neighbours look different: 0, 37, 74, and
                // for i = 10, 370 % 360 = 10.
                image.fill(QColor::fromHsv(i * 37 % 360, 160, 220));
                image.save(path);
            } else {
                QFile file(path);
                if (file.open(QIODevice::WriteOnly))
                    file.write(QByteArray::number(i));
            }
            urls << QUrl::fromLocalFile(path);
        }
        return urls;
    }
    Q_INVOKABLE void setClipboardText(QObject* selection, const QString& text)
    {
        // QML passes a plain QObject; null or an object of another class is ignored.
        if (auto* controller = qobject_cast<pelu::TransferSelectionController*>(selection))
            controller->setClipboardText(text);
    }

private:
    pelu::ManualAppearanceSource* appearance_;
    PageWorld world_;
    std::vector<std::unique_ptr<QTemporaryDir>> dirs_;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() { appearance_ = pelu::testing::prepareQuickTestApplication(); }
    // Runs after applicationAvailable(), whose appearance source it needs, and before the test's
    // QML loads, so that the TransferTest import can be resolved.
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        pelu::testing::prepareQuickTestEngine(*engine);
        fixtures_ = new Fixtures(appearance_);
        qmlRegisterSingletonInstance("TransferTest", 1, 0, "Fixtures", fixtures_);
        // Static because a registered singleton instance has to outlive the engine that uses it.
        static pelu::test::ThemeBlend themeBlend;
        qmlRegisterSingletonInstance("TransferTest", 1, 0, "ThemeBlend", &themeBlend);
        // A creatable type rather than a singleton, so each test can count the frames of its own
        // window.
        qmlRegisterType<pelu::testing::FrameCounter>("TransferTest", 1, 0, "FrameCounter");
    }

private:
    pelu::ManualAppearanceSource* appearance_ = nullptr;
    Fixtures* fixtures_ = nullptr;
};

// Defines main(), which creates Setup and invokes its slots by name. The .moc include that follows
// is needed because the Q_OBJECT classes are defined in a .cpp.
QUICK_TEST_MAIN_WITH_SETUP(transfer_qml, Setup)

#include "qml_test_main.moc"
