#pragma once

// The gallery export's tests: a photo library over a temporary pictures folder whose permission
// and writes can be made to fail, a preferences store in memory, reports and log capture.

#include "foundation/app_logger.h"
#include "gallery/gallery_export_records.h"
#include "gallery/photo_library.h"
#include "log_capture.h"
#include "monitoring/rum_monitor.h"
#include "pump_until.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace pelu::test {

template <typename T> struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T> QCoro::Task<> storeInto(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> out)
{
    try {
        out->value = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

// Runs the event loop until the task has ended; gives its result or throws its exception.
template <typename T> T awaitTask(QCoro::Task<T> task)
{
    auto out = std::make_shared<TaskOutcome<T>>();
    auto runner = storeInto(std::move(task), out);
    while (!out->done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (out->error)
        std::rethrow_exception(out->error);
    return std::move(*out->value);
}

inline void awaitTask(QCoro::Task<void> task)
{
    awaitTask([](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)));
}

// The desktop library over a pictures folder of the test, with a permission to ask for and
// writes that can be made to fail.
class TestPhotoLibrary final : public PhotoLibrary {
public:
    explicit TestPhotoLibrary(const QString& picturesDir) : desktop(picturesDir) {}

    DesktopPhotoLibrary desktop;
    GalleryWritePermissionRequirement requirement = GalleryWritePermissionRequirement::none;
    PhotoLibraryAuthorization authorization = PhotoLibraryAuthorization::authorized;
    // What the user answers when asked; none leaves `authorization` as it is.
    std::optional<PhotoLibraryAuthorization> answer;
    bool failVideos = false;
    int requests = 0;
    int settingsOpened = 0;

    GalleryWritePermissionRequirement writeRequirement() const override { return requirement; }
    QCoro::Task<PhotoLibraryAuthorization> requestAuthorization(PhotoLibraryAccessLevel) override
    {
        ++requests;
        if (answer)
            authorization = *answer;
        co_return authorization;
    }
    QCoro::Task<PhotoLibraryAuthorization> authorizationStatus(PhotoLibraryAccessLevel) override
    {
        co_return authorization;
    }
    QCoro::Task<PhotoLibraryAsset> saveImage(QString path, std::optional<QString> title) override
    {
        co_return co_await desktop.saveImage(path, title);
    }
    QCoro::Task<PhotoLibraryAsset> saveVideo(QString path) override
    {
        if (failVideos)
            throw PhotoLibraryError(QStringLiteral("disk_full"), QStringLiteral("no space left"));
        co_return co_await desktop.saveVideo(path);
    }
    QCoro::Task<QStringList> deleteAssets(QStringList ids) override { co_return co_await desktop.deleteAssets(ids); }
    QCoro::Task<PhotoLibraryAsset> saveDynamicPhoto(QString image, QString video) override
    {
        co_return co_await desktop.saveDynamicPhoto(image, video);
    }
    QCoro::Task<void> openSettings() override
    {
        ++settingsOpened;
        co_return;
    }

    // Names of the files in the album, sorted.
    QStringList albumFiles() const
    {
        return QDir(desktop.albumPath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

// Texts in memory; `failWrites` makes every write throw.
class MemoryPreferences final : public GalleryExportPreferences {
public:
    std::map<QString, QString> values;
    bool failWrites = false;
    int writes = 0;

    QCoro::Task<std::optional<QString>> getString(QString key) override
    {
        const auto it = values.find(key);
        co_return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    QCoro::Task<void> setString(QString key, QString value) override
    {
        ++writes;
        if (failWrites)
            throw std::runtime_error("store write failed");
        values[key] = value;
        co_return;
    }
    QCoro::Task<void> remove(QString key) override
    {
        values.erase(key);
        co_return;
    }
};

// Every monitoring report made while it lives.
class ReportRecorder {
public:
    ReportRecorder()
    {
        RumMonitor::setReportObserverForTesting([this](const QString& name, const QVariantMap& data) {
            reports.append({name, data});
        });
    }
    ~ReportRecorder() { RumMonitor::setReportObserverForTesting(nullptr); }
    QList<QVariantMap> named(const QString& name) const
    {
        QList<QVariantMap> out;
        for (const auto& [n, data] : reports)
            if (n == name)
                out.append(data);
        return out;
    }
    QList<std::pair<QString, QVariantMap>> reports;
};

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

} // namespace pelu::test
