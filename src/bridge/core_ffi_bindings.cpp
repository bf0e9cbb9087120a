/*
 * Reaches the core library's C functions through pointers looked up by name. Each call goes
 * through entry(), which returns the kept pointer or, under its mutex, has resolve() load the
 * library and find the symbol. The mutex covers only the look-up, so a long InitCore does not hold
 * up FreePortMemory on another thread.
 */
#include "bridge/core_ffi_bindings.h"

#include <QCoreApplication>
#include <QDir>

namespace pelu {

NativeCoreFfiBindings::NativeCoreFfiBindings(QString libraryPath)
    : libraryPath_(libraryPath.isEmpty() ? defaultLibraryPath() : std::move(libraryPath))
{
}

NativeCoreFfiBindings::~NativeCoreFfiBindings() = default; // the library stays loaded

QString NativeCoreFfiBindings::defaultLibraryPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("pelucore"));
}

void* NativeCoreFfiBindings::resolve(const char* symbol)
{
    // Runs with resolveMutex_ held by entry(), which keeps two first calls from loading the
    // library at once.
    if (!library_.isLoaded()) {
        library_.setFileName(libraryPath_);
        if (!library_.load()) {
            throw CoreLibraryError("Failed to load the core library: " + library_.errorString().toStdString());
        }
    }
    QFunctionPointer address = library_.resolve(symbol);
    if (address == nullptr) {
        throw CoreLibraryError(std::string("Failed to look up ") + symbol + ": " +
                               library_.errorString().toStdString());
    }
    return reinterpret_cast<void*>(address);
}

uint8_t NativeCoreFfiBindings::initializeHostApi(void* hostApiData)
{
    return entry(initializeHostApi_, "InitializeHostApi")(hostApiData);
}

std::optional<QString> NativeCoreFfiBindings::initCore(const uint8_t* data, uint32_t length)
{
    const intptr_t failure = entry(initCore_, "InitCore")(data, length);
    if (failure == 0)
        return std::nullopt;
    // The reason comes in a port message's layout: 4-byte little-endian length, then UTF-8.
    const auto* buffer = reinterpret_cast<const uint8_t*>(failure);
    // Bytes 05 00 00 00 give n = 5, so the text is the five bytes from offset 4.
    const uint32_t n =
        uint32_t(buffer[0]) | (uint32_t(buffer[1]) << 8) | (uint32_t(buffer[2]) << 16) | (uint32_t(buffer[3]) << 24);
    QString reason = QString::fromUtf8(reinterpret_cast<const char*>(buffer + 4), static_cast<qsizetype>(n));
    // fromUtf8 has already copied the text, so the buffer can be released; reading it after this
    // is invalid.
    freePortMemory(failure);
    // A non-null address means failure even with an empty text, so the caller still gets something
    // to show.
    if (reason.isEmpty())
        reason = QStringLiteral("the core did not start");
    return reason;
}

void NativeCoreFfiBindings::ffiRequest(const uint8_t* data, uint32_t length)
{
    entry(ffiRequest_, "FFIRequest")(data, length);
}

void NativeCoreFfiBindings::freePortMemory(intptr_t bufferAddress)
{
    entry(freePortMemory_, "FreePortMemory")(bufferAddress);
}

} // namespace pelu
