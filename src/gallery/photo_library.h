#pragma once

#include <optional>
#include <stdexcept>

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace pelu {

// What a platform's photo library asks before anything may be added to it.
enum class GalleryWritePermissionRequirement { none, addOnlyAccess, readWriteAccess };

enum class PhotoLibraryAccessLevel { addOnly, readWrite };
enum class PhotoLibraryAuthorization { notDetermined, restricted, denied, authorized, limited };

// One asset in the library: its id and the file that holds it.
struct PhotoLibraryAsset {
    QString id;
    QString filePath;
};

// A failure reported by the photo library itself, with its code.
class PhotoLibraryError : public std::runtime_error {
public:
    PhotoLibraryError(QString code, const QString& message)
        : std::runtime_error(message.toStdString()), code_(std::move(code))
    {
    }
    const QString& code() const { return code_; }

private:
    QString code_;
};

// The system photo library as the gallery export uses it. Operations that fail throw (a
// PhotoLibraryError when the library itself refused).
class PhotoLibrary {
public:
    virtual ~PhotoLibrary() = default;

    virtual GalleryWritePermissionRequirement writeRequirement() const = 0;
    // Asks the user when the access was never decided.
    virtual QCoro::Task<PhotoLibraryAuthorization> requestAuthorization(PhotoLibraryAccessLevel level) = 0;
    // The current state, without asking.
    virtual QCoro::Task<PhotoLibraryAuthorization> authorizationStatus(PhotoLibraryAccessLevel level) = 0;

    virtual QCoro::Task<PhotoLibraryAsset> saveImage(QString path, std::optional<QString> title) = 0;
    virtual QCoro::Task<PhotoLibraryAsset> saveVideo(QString path) = 0;
    // The ids the library deleted.
    virtual QCoro::Task<QStringList> deleteAssets(QStringList ids) = 0;
    // Saves a still image and its paired video as one dynamic photo through the library's editor.
    virtual QCoro::Task<PhotoLibraryAsset> saveDynamicPhoto(QString imagePath, QString videoPath) = 0;

    // Opens the system's settings of this application.
    virtual QCoro::Task<void> openSettings() = 0;

    // The library of this machine.
    static PhotoLibrary& platform();
};

// The desktop's library: an album folder "Pelu" in the user's pictures folder. Saving copies the
// file in (never over an existing one: "name (1).ext" and so on); an asset's id is its path. No
// permission is needed; dynamic photos cannot be made and there is no settings page to open.
class DesktopPhotoLibrary final : public PhotoLibrary {
public:
    static constexpr const char* kAlbumName = "Pelu";

    // `picturesDir` empty: the pictures folder of QStandardPaths, looked up at every save.
    explicit DesktopPhotoLibrary(QString picturesDir = {});

    QString albumPath() const;

    GalleryWritePermissionRequirement writeRequirement() const override;
    QCoro::Task<PhotoLibraryAuthorization> requestAuthorization(PhotoLibraryAccessLevel level) override;
    QCoro::Task<PhotoLibraryAuthorization> authorizationStatus(PhotoLibraryAccessLevel level) override;
    QCoro::Task<PhotoLibraryAsset> saveImage(QString path, std::optional<QString> title) override;
    QCoro::Task<PhotoLibraryAsset> saveVideo(QString path) override;
    QCoro::Task<QStringList> deleteAssets(QStringList ids) override;
    QCoro::Task<PhotoLibraryAsset> saveDynamicPhoto(QString imagePath, QString videoPath) override;
    QCoro::Task<void> openSettings() override;

private:
    QCoro::Task<PhotoLibraryAsset> copyIntoAlbum(QString path, QString name);

    QString picturesDir_;
};

} // namespace pelu
