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
    if (initializeHostApi_ == nullptr) {
        initializeHostApi_ = reinterpret_cast<uint8_t (*)(void*)>(resolve("InitializeHostApi"));
    }
    return initializeHostApi_(hostApiData);
}

void NativeCoreFfiBindings::initCore(const uint8_t* data, uint32_t length)
{
    if (initCore_ == nullptr) {
        initCore_ = reinterpret_cast<void (*)(const uint8_t*, uint32_t)>(resolve("InitCore"));
    }
    initCore_(data, length);
}

void NativeCoreFfiBindings::ffiRequest(const uint8_t* data, uint32_t length)
{
    if (ffiRequest_ == nullptr) {
        ffiRequest_ = reinterpret_cast<void (*)(const uint8_t*, uint32_t)>(resolve("FFIRequest"));
    }
    ffiRequest_(data, length);
}

void NativeCoreFfiBindings::freePortMemory(intptr_t bufferAddress)
{
    if (freePortMemory_ == nullptr) {
        freePortMemory_ = reinterpret_cast<void (*)(intptr_t)>(resolve("FreePortMemory"));
    }
    freePortMemory_(bufferAddress);
}

} // namespace pelu
