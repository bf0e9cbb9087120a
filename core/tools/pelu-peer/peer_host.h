// Hosts the core through its four entry points, as the application does, for pelu-peer.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <QObject>
#include <QString>

#include "core2host/event.pb.h"
#include "core2host/ffi.pb.h"

namespace pelu::peer {

class PeerHost : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(const core2host::FFIResponse&)>;

    explicit PeerHost(QObject* parent = nullptr);

    bool start(const core2host::InitCoreParams& params, QString* error);
    // Sends one request; answer runs on this object's thread.
    void call(core2host::FFIRequest request, Answer answer);

Q_SIGNALS:
    void event(const core2host::Event& event);

private:
    static uint8_t post(void* context, int64_t port, intptr_t address);
    void onMessage(int64_t port, const std::string& bytes);

    std::map<std::string, Answer> pending_;
    quint64 nextId_ = 1;
};

// "PLATFORM_LINUX" and such.
QString platformName(int platform);
QString statusName(int status);
// A JSON string literal: the text with quotes and escapes.
QString quoted(const QString& text);

constexpr int64_t kResponsePort = 1;
constexpr int64_t kEventPort = 2;

} // namespace pelu::peer
