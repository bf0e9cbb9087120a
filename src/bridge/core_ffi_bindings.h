#pragma once

#include <QLibrary>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace pelu {

// The four entry points of the core library. Implementations may throw (for example when the
// library or a symbol cannot be found).
class CoreFfiBindings {
public:
    virtual ~CoreFfiBindings() = default;

    virtual uint8_t initializeHostApi(void* hostApiData) = 0;
    // Starts the core and waits for the start; answers why the core did not start, if it did not.
    virtual std::optional<QString> initCore(const uint8_t* data, uint32_t length) = 0;
    virtual void ffiRequest(const uint8_t* data, uint32_t length) = 0;
    virtual void freePortMemory(intptr_t bufferAddress) = 0;
};

// Thrown when the core library or one of its symbols cannot be loaded.
class CoreLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Loads "pelucore" from the application's own directory the first time an entry point is used;
// each symbol is looked up on its first call and kept.
class NativeCoreFfiBindings final : public CoreFfiBindings {
public:
    // An empty path means <application dir>/pelucore (the platform's prefix and suffix added).
    explicit NativeCoreFfiBindings(QString libraryPath = {});
    ~NativeCoreFfiBindings() override;

    uint8_t initializeHostApi(void* hostApiData) override;
    std::optional<QString> initCore(const uint8_t* data, uint32_t length) override;
    void ffiRequest(const uint8_t* data, uint32_t length) override;
    void freePortMemory(intptr_t bufferAddress) override;

    static QString defaultLibraryPath();

private:
    void* resolve(const char* symbol);

    QString libraryPath_;
    QLibrary library_;
    uint8_t (*initializeHostApi_)(void*) = nullptr;
    intptr_t (*initCore_)(const uint8_t*, uint32_t) = nullptr;
    void (*ffiRequest_)(const uint8_t*, uint32_t) = nullptr;
    void (*freePortMemory_)(intptr_t) = nullptr;
};

} // namespace pelu
