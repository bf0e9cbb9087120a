/*
 * Builds the reader for a transfer's files and moves its chunks onto a peer's link. pump() returns
 * as soon as the link is full, the budget is spent or no chunk is ready, so it has to be called
 * again when that changes. The budget and its timer belong to the object, so the transfers pumped
 * through it share one rate.
 */
#include "send_pump.h"

#include <algorithm>

#include "peer_link.h"
#include "wire/peer.pb.h"

namespace pelu::core {
namespace {

// Read ahead by the sender's worker.
constexpr size_t kReadAhead = 16 * 1024 * 1024;

} // namespace

SendPump::SendPump(QObject* parent) : QObject(parent)
{
    refills_.setInterval(RateBudget::kTickMs);
    // The budget grows before the signal goes out, so a pump started by refilled() already sees
    // the new bytes.
    connect(&refills_, &QTimer::timeout, this, [this] {
        budget_.tick();
        Q_EMIT refilled();
    });
}

std::unique_ptr<ReadWorker> SendPump::reader(const Manifest& manifest, std::function<void()> ready,
                                             const std::unordered_map<uint64_t, uint64_t>* resumeFrom)
{
    std::vector<ReadWorker::Source> sources;
    sources.reserve(resumeFrom ? resumeFrom->size() : manifest.files.size());
    for (const auto& f : manifest.files) {
        if (!resumeFrom) {
            sources.push_back({f.fileId, f.sourcePath, f.size, f.mtimeNs, 0});
        } else if (const auto it = resumeFrom->find(f.fileId); it != resumeFrom->end()) {
            // An offset past the end is cut to the file's size: 900 for a file of 700 bytes
            // becomes 700.
            sources.push_back({f.fileId, f.sourcePath, f.size, f.mtimeNs, std::min(it->second, f.size)});
        }
    }
    return std::make_unique<ReadWorker>(std::move(sources), static_cast<size_t>(kChunkSize), kReadAhead,
                                        std::move(ready));
}

std::optional<SendPump::Failure> SendPump::pump(ReadWorker& reader, PeerLink& link, uint64_t wireId, uint64_t attempt,
                                                bool* allSent, const std::function<bool(size_t bytes)>& sent)
{
    while (!*allSent && link.pendingBytes() < kHighWater) {
        // A chunk goes out on any positive budget and may leave a debt. At a limit of 1,000,000 a
        // tick adds 50,000; a full chunk costs 262,144 + 64, leaving -212,208, which takes five
        // more ticks to get above zero.
        if (budget_.spent()) {
            if (!refills_.isActive())
                refills_.start();
            return std::nullopt;
        }
        ReadWorker::Chunk chunk;
        if (!reader.take(&chunk)) {
            *allSent = reader.finished();
            return std::nullopt; // the worker calls again once it has more
        }
        if (chunk.failure != 0)
            return Failure{chunk.failure, chunk.error};
        pelu_wire::FileChunk head;
        head.set_transferid(wireId);
        head.set_fileid(chunk.fileId);
        head.set_offset(chunk.offset);
        head.set_attempt(attempt);
        if (chunk.last) {
            head.set_last(true);
            head.set_digest(chunk.digest);
        }
        link.sendChunk(head, chunk.data);
        // Read before the buffer is moved back to the reader.
        const size_t bytes = chunk.data.size();
        budget_.spend(static_cast<qint64>(bytes));
        reader.recycle(std::move(chunk.data));
        if (!sent(bytes))
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace pelu::core
