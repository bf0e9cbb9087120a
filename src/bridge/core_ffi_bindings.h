#pragma once

#include <QLibrary>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
// each symbol is looked up on its first call and kept. The core's start is called on a thread of
// its own while the event loop may release port buffers, so the look-ups are guarded.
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
    template <typename Fn> Fn* entry(std::atomic<Fn*>& slot, const char* symbol)
    {
        if (Fn* known = slot.load(std::memory_order_acquire))
            return known;
        std::lock_guard lock(resolveMutex_);
        if (Fn* known = slot.load(std::memory_order_relaxed))
            return known;
        auto* found = reinterpret_cast<Fn*>(resolve(symbol));
        slot.store(found, std::memory_order_release);
        return found;
    }
    void* resolve(const char* symbol);

    QString libraryPath_;
    std::mutex resolveMutex_;
    QLibrary library_;
    using InitializeHostApiFn = uint8_t(void*);
    using InitCoreFn = intptr_t(const uint8_t*, uint32_t);
    using FfiRequestFn = void(const uint8_t*, uint32_t);
    using FreePortMemoryFn = void(intptr_t);
    std::atomic<InitializeHostApiFn*> initializeHostApi_ = nullptr;
    std::atomic<InitCoreFn*> initCore_ = nullptr;
    std::atomic<FfiRequestFn*> ffiRequest_ = nullptr;
    std::atomic<FreePortMemoryFn*> freePortMemory_ = nullptr;
};

} // namespace pelu
