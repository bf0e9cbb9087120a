#pragma once

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "core2host/entity/device.pb.h"
#include "foundation/timing/timer_source.h"

namespace pelu {

class MePagePlatform;

// The local device as the Me page shows it.
struct MeDeviceInfo {
    QString deviceName;
    int devicePlatform = 0;

    static MeDeviceInfo fromCore(const core2host_entity::DeviceInfo& info);
    bool operator==(const MeDeviceInfo&) const = default;
};

// Everything the Me page shows, in one value.
struct DesktopMePageValue {
    bool isLoadingAppSetting = true;
    bool isSavingDownloadPath = false;
    bool isExportingLogs = false;
    std::optional<QString> downloadPath;
    std::optional<QString> appSettingError;
    bool isLoadingDeviceInfo = true;
    bool isSavingDeviceName = false;
    std::optional<MeDeviceInfo> deviceInfo;
    QString deviceName;
    std::optional<QString> deviceInfoError;
    bool isEditingDeviceName = false;

    bool operator==(const DesktopMePageValue&) const = default;
};

// The state of the Me page: reads and renames the local device and reads and changes the
// folder for received files through the core, exports the logs, opens the folder and the
// official channels. The page creates one and drops it when it goes away; every answer that
// arrives after that changes nothing. The page's name field reports its text and focus here
// and takes a new text whenever deviceNameFieldReset is emitted.
class DesktopMePageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isLoadingAppSetting READ isLoadingAppSetting NOTIFY stateChanged)
    Q_PROPERTY(bool isSavingDownloadPath READ isSavingDownloadPath NOTIFY stateChanged)
    Q_PROPERTY(bool isExportingLogs READ isExportingLogs NOTIFY stateChanged)
    Q_PROPERTY(QString downloadPath READ downloadPathText NOTIFY stateChanged)
    Q_PROPERTY(bool hasAppSettingError READ hasAppSettingError NOTIFY stateChanged)
    Q_PROPERTY(bool isLoadingDeviceInfo READ isLoadingDeviceInfo NOTIFY stateChanged)
    Q_PROPERTY(bool isSavingDeviceName READ isSavingDeviceName NOTIFY stateChanged)
    Q_PROPERTY(bool hasDeviceInfo READ hasDeviceInfo NOTIFY stateChanged)
    Q_PROPERTY(int devicePlatform READ devicePlatform NOTIFY stateChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY stateChanged)
    Q_PROPERTY(QString deviceInfoError READ deviceInfoErrorText NOTIFY stateChanged)
    Q_PROPERTY(bool isEditingDeviceName READ isEditingDeviceName NOTIFY stateChanged)
    Q_PROPERTY(int deviceRow READ deviceRowValue NOTIFY stateChanged)
    Q_PROPERTY(int locationTile READ locationTileValue NOTIFY stateChanged)
    Q_PROPERTY(bool canOpenFolder READ canOpenFolder NOTIFY stateChanged)
    Q_PROPERTY(bool canChangeLocation READ canChangeLocation NOTIFY stateChanged)
    Q_PROPERTY(QString deviceNameFieldText READ deviceNameFieldText WRITE setDeviceNameFieldText NOTIFY
                   deviceNameFieldTextChanged)
public:
    // What the device row shows.
    enum DeviceRow { DeviceLoading = 0, DeviceFailed = 1, DeviceViewing = 2, DeviceEditing = 3, DeviceSaving = 4 };
    Q_ENUM(DeviceRow)
    // What the location tile's subtitle shows.
    enum LocationTile { LocationReading = 0, LocationReadFailed = 1, LocationNotSet = 2, LocationSet = 3 };
    Q_ENUM(LocationTile)

    static constexpr std::chrono::milliseconds kDeviceInfoTimeout{5000};
    static constexpr int kMaxDeviceNameLength = 40;

    explicit DesktopMePageState(QObject* parent = nullptr);
    ~DesktopMePageState() override;

    const DesktopMePageValue& state() const { return state_; }

    // Tests: the clock of the device-info read's limit.
    void setTimerSourceForTesting(TimerSource& timers) { timers_ = &timers; }

    // Started by the page once it is shown.
    Q_INVOKABLE void start();

    QCoro::Task<> _loadPageData();
    QCoro::Task<> _refreshLocalDeviceInfo(bool showLoading = true);
    Q_INVOKABLE void _startEditDeviceName();
    Q_INVOKABLE void _onDeviceNameFocusChanged(bool hasFocus);
    QCoro::Task<> _saveDeviceNameOnBlur();
    QCoro::Task<> _pickDirectory();
    QCoro::Task<> _saveDownloadPath(QString path);
    static QCoro::Task<std::optional<QString>> _validateDirectoryWritable(QString path);
    QCoro::Task<> _openFolder();
    QCoro::Task<> _openOfficialChannel(QUrl address);
    QCoro::Task<> _exportLogsToDownloadPath();

    // The page's taps; each starts its operation without waiting for it.
    Q_INVOKABLE void retryDeviceInfo();
    Q_INVOKABLE void pickDirectory();
    Q_INVOKABLE void openFolder();
    Q_INVOKABLE void openXiaohongshu();
    Q_INVOKABLE void openDouyin();
    Q_INVOKABLE void exportLogs();
    // The page's own folder dialog answers here: a local folder URL, or an empty one when
    // cancelled.
    Q_INVOKABLE void completeFolderPick(const QUrl& folder);

    // The FAQ pairs ({question, answer}) in the current language, for the dialog.
    Q_INVOKABLE QVariantList faqItems() const;

    static const QUrl& _xiaohongshuUrl();
    static const QUrl& _douyinUrl();

    bool isLoadingAppSetting() const { return state_.isLoadingAppSetting; }
    bool isSavingDownloadPath() const { return state_.isSavingDownloadPath; }
    bool isExportingLogs() const { return state_.isExportingLogs; }
    QString downloadPathText() const { return state_.downloadPath.value_or(QString()); }
    bool hasAppSettingError() const { return state_.appSettingError.has_value(); }
    bool isLoadingDeviceInfo() const { return state_.isLoadingDeviceInfo; }
    bool isSavingDeviceName() const { return state_.isSavingDeviceName; }
    bool hasDeviceInfo() const { return state_.deviceInfo.has_value(); }
    int devicePlatform() const { return state_.deviceInfo ? state_.deviceInfo->devicePlatform : -1; }
    QString deviceName() const { return state_.deviceName; }
    QString deviceInfoErrorText() const;
    bool isEditingDeviceName() const { return state_.isEditingDeviceName; }
    DeviceRow deviceRow() const;
    int deviceRowValue() const { return int(deviceRow()); }
    LocationTile locationTile() const;
    int locationTileValue() const { return int(locationTile()); }
    bool canOpenFolder() const;
    bool canChangeLocation() const { return !state_.isLoadingAppSetting && !state_.isSavingDownloadPath; }

    QString deviceNameFieldText() const { return fieldText_; }
    void setDeviceNameFieldText(const QString& text);
    // The name field's edit: keeps what fits the name's limit (code points, whole clusters) and
    // answers {text, caret} for the field to take, caret -1 when the edit was taken as typed.
    Q_INVOKABLE QVariantMap editDeviceNameField(const QString& edited);

signals:
    void stateChanged();
    void deviceNameFieldTextChanged();
    // The page put a new text into the name field: the field takes it whole, caret at its end.
    void deviceNameFieldReset();
    // The name field should take the focus.
    void deviceNameFocusRequested();
    // The page's folder dialog should open with this title, in `start` (a local folder URL, or
    // empty when there is no such folder).
    void folderPickerRequested(const QString& title, const QUrl& start);
    void folderPickFinished(const QUrl& folder);

private:
    template <typename Change> void update(Change change);
    void putNameIntoField(const QString& name);
    QCoro::Task<std::optional<QString>> runFolderPicker();
    MePagePlatform& platform() const;

    DesktopMePageValue state_;
    QString fieldText_;
    bool started_ = false;
    TimerSource* timers_ = &TimerSource::system();
};

} // namespace pelu
