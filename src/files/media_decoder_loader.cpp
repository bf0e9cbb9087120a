/*
 * Opens the decoder plugin at run time and keeps the outcome for the whole process. decoders()
 * works out the folder of the running executable and hands it to openFrom(), which loads the
 * library, calls its entry point and accepts the returned table only when its version matches. A
 * failure is kept as null too, so later calls neither retry nor log again.
 */
#include "files/media_decoder_loader.h"

#include <mutex>

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include "foundation/app_logger.h"

namespace pelu::media_decoders {

const Api* openFrom(const QString& dir, QString* error)
{
    const QString path = dir + QLatin1Char('/') + QLatin1String(kLibraryFileName);
    void* library = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror() clears its message when read, so it is called once and the result kept.
        const char* reason = ::dlerror();
        *error = reason ? QString::fromLocal8Bit(reason) : QStringLiteral("cannot open ") + path;
        return nullptr;
    }
    using Entry = const Api* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(library, kEntryPoint));
    const Api* api = entry ? entry() : nullptr;
    // A missing entry point, a null table and a version mismatch all end here.
    if (!api || api->version != kApiVersion) {
        *error = path + QStringLiteral(": no decoders of version ") + QString::number(kApiVersion);
        ::dlclose(library);
        return nullptr;
    }
    // Stays loaded for the rest of the run.
    return api;
}

const Api* decoders()
{
    static std::once_flag once;
    static const Api* api = nullptr;
    std::call_once(once, [] {
        const QString dir = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
        QString error;
        api = openFrom(dir, &error);
        if (!api) {
            logger().warn(QStringLiteral("[MediaDecoders] video and HEIF decoders unavailable, thumbnails of those "
                                         "files are off"),
                          error);
        }
    });
    return api;
}

} // namespace pelu::media_decoders
