// The sending side of the data stream: a transfer's files read ahead into chunks on a worker,
// sent while the link holds less than its bound and, under a rate limit, while the budget lasts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include <QObject>
#include <QString>
#include <QTimer>

#include "manifest.h"
#include "transfer_io.h"

namespace pelu::core {

class PeerLink;

// The bytes that may go out under a rate limit, over every transfer: topped up every tick by the
// limit's share, to at most a second's worth (or one chunk, when the limit is smaller).
class RateBudget {
public:
    static constexpr int kTickMs = 50;
    // Counted for a chunk besides its data: its frame's fields.
    static constexpr qint64 kChunkOverhead = 64;

    explicit RateBudget(qint64 chunkBytes) : chunkBytes_(chunkBytes) {}
    // Bytes per second; 0 is no limit.
    void setLimit(qint64 bytesPerSecond) { limit_ = bytesPerSecond; }
    qint64 limit() const { return limit_; }
    // Nothing may go out until the next tick.
    bool spent() const { return limit_ > 0 && budget_ <= 0; }
    void spend(qint64 bytes)
    {
        if (limit_ > 0)
            budget_ -= bytes + kChunkOverhead;
    }
    void tick() { budget_ = std::min(budget_ + limit_ * kTickMs / 1000, std::max(limit_, chunkBytes_)); }

private:
    qint64 chunkBytes_;
    qint64 limit_ = 0;
    qint64 budget_ = 0;
};

class SendPump : public QObject {
    Q_OBJECT
public:
    // Measured on 1 GiB between two cores: 64 KiB chunks ran at about half the speed of 256 KiB
    // ones, 1 MiB ones slower still (fewer chunks in flight under the same queue bound).
    static constexpr qint64 kChunkSize = 256 * 1024;
    // The sender keeps at most this much queued on the link.
    static constexpr qint64 kHighWater = 512 * 1024;

    explicit SendPump(QObject* parent = nullptr);

    // At most this many bytes per second go out (0: no limit).
    void setRateLimit(qint64 bytesPerSecond) { budget_.setLimit(bytesPerSecond); }
    // A reader of the manifest's files; `ready` runs on its thread whenever chunks became
    // available after none were.
    // With `resumeFrom`, only the files it names are read, each sent from its offset there.
    static std::unique_ptr<ReadWorker> reader(const Manifest& manifest, std::function<void()> ready,
                                              const std::unordered_map<uint64_t, uint64_t>* resumeFrom = nullptr);

    struct Failure {
        int reason = 0; // a TransferFailedReason
        QString error;
    };
    // Sends the chunks `reader` has ready on `link` as transfer `wireId` of the Continue attempt
    // `attempt` (0 before any) while the link holds less than kHighWater, the budget lasts and
    // `sent` (called with each chunk's size once it is out) returns true. *allSent once the
    // reader is done and every chunk is out. A chunk that could not be read ends the transfer:
    // its reason and text.
    std::optional<Failure> pump(ReadWorker& reader, PeerLink& link, uint64_t wireId, uint64_t attempt, bool* allSent,
                                const std::function<bool(size_t bytes)>& sent);
    // No transfer waits for the budget any more: the top-ups stop until a pump finds it spent.
    void stopRefills() { refills_.stop(); }

Q_SIGNALS:
    // The budget was topped up: transfers that wait for it may go on.
    void refilled();

private:
    RateBudget budget_{kChunkSize};
    QTimer refills_;
};

} // namespace pelu::core
