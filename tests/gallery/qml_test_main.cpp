// The permission dialog and the return from the system settings, with the controller over a
// scripted core caller and a photo library whose access the test refuses and then grants.
#include <QDir>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "../support/quick_test_setup.h"
#include "controls/icons/svg_image_provider.h"
#include "controls/theme/app_theme.h"
#include "controls/theme/system_appearance.h"
#include "fake_ffi_caller.h"
#include "foundation/unawaited_task.h"
#include "gallery/gallery_export_controller.h"
#include "gallery_test_support.h"

// Plugins linked statically are registered only when the program refers to them, so without these
// lines the QML imports would not be found.
Q_IMPORT_QML_PLUGIN(Pelu_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_GalleryPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)

namespace pb = core2host_entity;
using Page = core2host::Response_PageTransferItems;

// Plays the part of the screen that shows the export: saves one received transfer of two
// photos, opens the settings, and registers the controller for lifecycle changes.
class GalleryFixture : public QObject, public pelu::AppLifecycleObserver {
    Q_OBJECT
    Q_PROPERTY(QString lifecycleState READ lifecycleState NOTIFY changed)
    Q_PROPERTY(int settingsOpened READ settingsOpened NOTIFY changed)
    Q_PROPERTY(bool awaitingSettingsReturn READ awaitingSettingsReturn NOTIFY changed)
    Q_PROPERTY(QString statuses READ statuses NOTIFY changed)
    Q_PROPERTY(int albumCount READ albumCount NOTIFY changed)
    Q_PROPERTY(QString screenshotDir READ screenshotDir CONSTANT)
public:
    // Writes the two received files and prepares the core's answer once; both last through every
    // reset. The appearance source is borrowed and must outlive the fixture.
    explicit GalleryFixture(pelu::ManualAppearanceSource* appearance) : appearance_(appearance)
    {
        for (const char* name : {"a.jpg", "b.jpg"}) {
            const QString path = dir_.filePath(QStringLiteral("recv/") + QLatin1String(name));
            // The content is just the file's name, which is enough because the export copies the
            // file; writeBytes also makes the recv folder.
            pelu::test::writeBytes(path, name);
            core2host::TransferItemDetail d;
            d.set_nodetype(pb::TRANSFER_ITEM_NODE_TYPE_MEDIA);
            // Taken before the item is appended, so a.jpg gets id 1 and b.jpg id 2.
            d.set_fileid(details_.size() + 1);
            d.set_name(name);
            d.set_mediatype(core2host::TRANSFER_MEDIA_TYPE_IMAGE);
            auto* r = d.add_mediaresources();
            // The resource repeats the id of its item and adds the local path, which is where the
            // file to export lies.
            r->set_fileid(d.fileid());
            r->set_role(pb::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE);
            r->set_localpath(path.toStdString());
            details_.push_back(d);
        }
        // Every request gets the full list in one page, whatever it asks for. Capturing this is
        // fine because the handler belongs to caller_, a member of the same object.
        caller_.pageTransferItemsHandler =
            [this](core2host::Request_PageTransferItems) -> QCoro::Task<pelu::Result<Page>> {
            Page page;
            for (const auto& d : details_)
                *page.add_items() = d;
            page.set_mediacount(uint32_t(details_.size()));
            co_return pelu::testing::okResult(page);
        };
    }
    ~GalleryFixture() override { release(); }

    // The properties can be read before the first reset, when there is no library or controller
    // yet; they then give 0, false or an empty text.
    int settingsOpened() const { return library_ ? library_->settingsOpened : 0; }
    bool awaitingSettingsReturn() const { return controller_ && controller_->awaitingSettingsReturn(); }
    QString statuses() const
    {
        QStringList out;
        // "9" is the transfer id that saveAndAnswer puts in its record; the two must stay equal or
        // the list is empty.
        if (controller_)
            for (const auto& item : controller_->itemsForTransfer(QStringLiteral("9")))
                out.append(pelu::receiveGalleryExportStatusName(item.status));
        return out.join(QLatin1Char(','));
    }
    QString lifecycleState() const { return lifecycleState_; }
    void didChangeAppLifecycleState(pelu::AppLifecycleState state) override
    {
        // The state is kept as text for QML to compare. The shared changed signal makes bindings
        // on the other properties read again too.
        lifecycleState_ = pelu::toString(state);
        emit changed();
    }
    int albumCount() const { return library_ ? int(library_->albumFiles().size()) : 0; }
    // Empty when the environment variable is not set.
    QString screenshotDir() const { return qEnvironmentVariable("PELU_SCREENSHOT_DIR"); }

    // A fresh controller, library and store; the library refuses access until granted.
    Q_INVOKABLE void reset()
    {
        // The old objects go first, then the old album, so albumCount starts again at 0. The
        // received files in recv stay, since the next save needs them.
        release();
        QDir(dir_.filePath(QStringLiteral("Pictures"))).removeRecursively();
        library_ = std::make_unique<pelu::test::TestPhotoLibrary>(dir_.filePath(QStringLiteral("Pictures")));
        library_->requirement = pelu::GalleryWritePermissionRequirement::addOnlyAccess;
        // The library's answer is left unset, so asking for access keeps giving denied until
        // grantInSettings changes this value.
        library_->authorization = pelu::PhotoLibraryAuthorization::denied;
        pelu::ReceiveGalleryExportController::Dependencies deps;
        // The controller gets plain pointers to the caller and the library, so both must outlive
        // it; release keeps to that order.
        deps.caller = &caller_;
        deps.preferences = std::make_shared<pelu::test::MemoryPreferences>();
        deps.library = library_.get();
        controller_ = std::make_unique<pelu::ReceiveGalleryExportController>(std::move(deps));
        // Controller changes are passed on as the fixture's own signal, which is the one QML
        // bindings listen to.
        connect(controller_.get(), &pelu::ReceiveGalleryExportController::changed, this, &GalleryFixture::changed);
        lifecycle_ = std::make_unique<pelu::DesktopAppLifecycle>();
        lifecycle_->addObserver(controller_.get());
        lifecycle_->addObserver(this);
        lifecycleState_.clear();
        emit changed();
    }
    // The card's action: the answer says whether to show the permission dialog.
    Q_INVOKABLE void save() { pelu::startUnawaited(saveAndAnswer(), QStringLiteral("GalleryFixture")); }
    Q_INVOKABLE void openPermissionSettings()
    {
        pelu::ReceiveGalleryExportController* controller = controller_.get();
        // The callback repeats the save, so saveAnswered is emitted again when the controller runs
        // it. It uses the current controller_, which must exist, so reset comes first.
        pelu::startUnawaited(
            controller->openPermissionSettings([this]() -> QCoro::Task<void> { co_await saveAndAnswer(); }),
            QStringLiteral("GalleryFixture"));
        emit changed();
    }
    // Emits nothing: as in real settings, the app learns of the new access only when it asks the
    // library again.
    Q_INVOKABLE void grantInSettings() { library_->authorization = pelu::PhotoLibraryAuthorization::authorized; }
    Q_INVOKABLE void setDark(bool dark) { appearance_->setDark(dark); }

signals:
    void changed();
    void saveAnswered(bool showDialog);

private:
    // Shared by the card's action and the callback after the settings, so both report through
    // saveAnswered.
    QCoro::Task<void> saveAndAnswer()
    {
        pb::ReceiveRecord record;
        record.set_transferid(9);
        const bool show = co_await controller_->retryRecord(record);
        // Sent before the answer, so that bindings such as statuses are up to date when the QML
        // handler of saveAnswered runs.
        emit changed();
        emit saveAnswered(show);
    }
    // Takes the objects down from user to used: observers leave the lifecycle first, then the
    // controller goes, and the library it points to goes last. The null checks let this run before
    // the first reset and more than once.
    void release()
    {
        if (lifecycle_ && controller_)
            lifecycle_->removeObserver(controller_.get());
        if (lifecycle_)
            lifecycle_->removeObserver(this);
        lifecycle_.reset();
        controller_.reset();
        library_.reset();
    }

    QTemporaryDir dir_;
    QString lifecycleState_;
    pelu::ManualAppearanceSource* appearance_;
    pelu::testing::FakeFFICaller caller_;
    std::vector<core2host::TransferItemDetail> details_;
    std::unique_ptr<pelu::test::TestPhotoLibrary> library_;
    std::unique_ptr<pelu::ReceiveGalleryExportController> controller_;
    std::unique_ptr<pelu::DesktopAppLifecycle> lifecycle_;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    // Qt Quick Test calls these slots by name, this one before any engine exists. The fixture made
    // in the next slot therefore gets a valid appearance source.
    void applicationAvailable() { appearance_ = pelu::testing::prepareQuickTestApplication(); }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        pelu::testing::prepareQuickTestEngine(*engine);
        fixture_ = new GalleryFixture(appearance_);
        // Registered before the test's QML is loaded, so that its import of GalleryTest 1.0
        // resolves.
        qmlRegisterSingletonInstance("GalleryTest", 1, 0, "GalleryFixture", fixture_);
    }

private:
    pelu::ManualAppearanceSource* appearance_ = nullptr;
    GalleryFixture* fixture_ = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(gallery_qml, Setup)

#include "qml_test_main.moc"
