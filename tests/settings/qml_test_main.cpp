/*
 * Runs the Qt Quick tests of the settings against a fake core, offered to QML with an
 * accessibility probe and a frame counter as the PeluTest module. Setup first prepares the
 * application, then each QML engine. Through FakeCore a test scripts the core's answers, holds or
 * releases requests, and reads back the toasts and the names sent. It must call reset first,
 * because there is no caller until then.
 */
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "accessibility_probe.h"
#include "controls/icons/svg_image_provider.h"
#include "controls/theme/app_theme.h"
#include "controls/theme/system_appearance.h"
#include "controls/widgets/accessible_enabled_state.h"
#include "frame_counter.h"
#include "settings/me_page_platform.h"
#include "settings_test_support.h"

Q_IMPORT_QML_PLUGIN(Pelu_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_SettingsPlugin)

namespace {

// The core and the desktop as the Me page's Quick tests set them up.
class FakeCore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList toasts READ toasts NOTIFY toastsChanged)
    Q_PROPERTY(QStringList sentNames READ sentNames NOTIFY toastsChanged)
public:
    // The sink is installed once here, not in reset, so toasts are recorded even before the first
    // reset.
    FakeCore()
    {
        pelu::ToastSink::install([this](const QString& message, pelu::ToastSinkKind kind, int) {
            toasts_ << (kind == pelu::ToastSinkKind::success ? "success: " : "error: ") + message;
            emit toastsChanged();
        });
    }

    Q_INVOKABLE void reset()
    {
        // The old caller goes first: its destructor restores the real one.
        caller_.reset();
        // Built only after the old one is gone: a plain assignment would register the new caller
        // and then let the old destructor clear that registration.
        caller_ = std::make_unique<pelu::test::FakeCaller>();
        caller_->setDevice(QStringLiteral("Studio PC"));
        caller_->setDownloadPath(QStringLiteral("/home/user/Downloads/Pelu"));
        // An operation without an answer fails with FFI_CALL_ERROR, so both updates need a success
        // set here.
        caller_->updateDevice.answer({core2host::EmptyResponse{}, pelu::AppError{}});
        caller_->updateSetting.answer({core2host::EmptyResponse{}, pelu::AppError{}});
        toasts_.clear();
        emit toastsChanged();
    }
    Q_INVOKABLE void setDevice(const QString& name) { caller_->setDevice(name); }
    Q_INVOKABLE void failDeviceRead(const QString& message)
    {
        // Also reaches a read already held at its gate, since the answer is picked after the wait.
        caller_->deviceInfo.fail(pelu::AppErrorCode::FFI_CALL_ERROR, message);
    }
    Q_INVOKABLE void holdDeviceRead() { caller_->deviceInfo.hold(); }
    Q_INVOKABLE void holdRename() { caller_->updateDevice.hold(); }
    // Needs holdRename first: a fresh caller has no gate.
    Q_INVOKABLE void releaseRename() { caller_->updateDevice.gate->open(); }

    QStringList toasts() const { return toasts_; }
    // Requests are recorded before they wait at the gate, so a held rename is listed already.
    QStringList sentNames() const
    {
        QStringList names;
        if (caller_) {
            for (const auto& request : caller_->updateDevice.requests)
                names << QString::fromStdString(request.devicename());
        }
        return names;
    }
    // Nothing signals when a request arrives, so a test calls this to make bindings read sentNames
    // again.
    Q_INVOKABLE void refreshSent() { emit toastsChanged(); }

signals:
    void toastsChanged();

private:
    std::unique_ptr<pelu::test::FakeCaller> caller_;
    QStringList toasts_;
};

// Qt Quick Test calls these slots by name through the meta-object, so their names and signatures
// must stay as they are.
class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        // The style has to be chosen before any QML that imports Qt Quick Controls is loaded.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        pelu::installAccessibleEnabledState();
        pelu::AppTheme::instance()->setAppearanceSource(new pelu::ManualAppearanceSource(false));
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        pelu::registerControlImageProviders(*engine);
        // The engine does not own these instances; they are members of Setup and must outlive it.
        // Engines share one FakeCore, so its state carries over until reset.
        qmlRegisterSingletonInstance("PeluTest", 1, 0, "FakeCore", &core_);
        qmlRegisterSingletonInstance("PeluTest", 1, 0, "AccessibilityProbe", &accessibility_);
        qmlRegisterType<pelu::testing::FrameCounter>("PeluTest", 1, 0, "FrameCounter");
    }

private:
    FakeCore core_;
    pelu::testing::AccessibilityProbe accessibility_;
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(settings_qml, Setup)

#include "qml_test_main.moc"
