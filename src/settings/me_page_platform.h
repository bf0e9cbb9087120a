#pragma once

#include <optional>
#include <stdexcept>

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

namespace pelu {

// A failure reported by the platform (a picker that cannot be shown, a refused folder).
class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the Me page asks of the desktop: a folder picker, the file manager, the browser.
class MePagePlatform {
public:
    virtual ~MePagePlatform() = default;

    // True when pickDirectory answers by itself; otherwise the page shows its own dialog.
    virtual bool picksDirectories() const = 0;
    // The chosen folder, or nothing when cancelled; the picker opens in `start` (when not
    // empty). May throw PlatformError.
    virtual QCoro::Task<std::optional<QString>> pickDirectory(QString title, QString start) = 0;
    // Shows the folder in the file manager; false when that could not be started.
    virtual QCoro::Task<bool> openFolder(QString path) = 0;
    // Opens the address in the default browser; false when the platform did not open it.
    virtual QCoro::Task<bool> openUrl(QUrl url) = 0;

    // The current implementation (the desktop one unless replaced).
    static MePagePlatform& instance();
    // Tests: replaces the implementation; null restores the desktop one.
    static void setInstanceForTesting(MePagePlatform* platform);
};

// QDesktopServices for folders and addresses; the folder picker is the page's own dialog.
class DesktopMePagePlatform final : public MePagePlatform {
public:
    bool picksDirectories() const override { return false; }
    QCoro::Task<std::optional<QString>> pickDirectory(QString title, QString start) override;
    QCoro::Task<bool> openFolder(QString path) override;
    QCoro::Task<bool> openUrl(QUrl url) override;
};

} // namespace pelu
