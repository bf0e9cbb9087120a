// libFuzzer target for what a peer sends: an options byte, then a stream of frames (see
// peer_input_format.h). The frame decoder reads it in pieces, with and without taking chunk data
// directly, and the frames it reads go as one peer's to the transfer engine, which writes into a
// temporary folder. The custom mutator changes whole frames and their fields, so that mutants
// keep reaching the engine; the seeds in corpus/peer_input are transfers as our peers send them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "core_log.h"
#include "database.h"
#include "device_store.h"
#include "frame_codec.h"
#include "identity.h"
#include "peer_manager.h"
#include "transfer_engine.h"
#include "transfer_io.h"
#include "transfer_manifest.h"
#include "transfer_store.h"

#include "peer_input_format.h"

#include <google/protobuf/stubs/logging.h>

using namespace pelu::core;
namespace fuzz = pelu::fuzz;

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// Frames beyond this many in one input are decoded but not run against the engine.
constexpr size_t kMaxFramesRun = 64;

// In memory when the machine has /dev/shm: the engine syncs every file it writes.
QString worldTemplate()
{
    const QString shm = QStringLiteral("/dev/shm");
    return QDir(QDir(shm).exists() ? shm : QDir::tempPath()).filePath(QStringLiteral("pelu-fuzz-XXXXXX"));
}

struct World {
    QTemporaryDir dir{worldTemplate()};
    Database db;
    std::unique_ptr<DeviceStore> devices;
    std::unique_ptr<PeerManager> peers;
    std::unique_ptr<TransferStore> store;
    uint64_t serial = 0;
};

World* world = nullptr;

// The frames and the final result of one reading; a chunk's data taken directly or not must
// give the same. The frames read go to `frames` when it is given.
std::string decode(const uint8_t* data, size_t size, const std::vector<size_t>& pieces, uint32_t maxFrame, bool direct,
                   std::vector<pelu_wire::Frame>* frames)
{
    FrameReader reader;
    reader.setMaxFrameSize(maxFrame);
    reader.setDirectData(direct);
    pelu_wire::Frame frame;
    std::string seen;
    size_t at = 0;
    for (size_t i = 0; at < size; ++i) {
        const size_t piece = std::min(size - at, pieces[i % pieces.size()]);
        reader.feed(QByteArray(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(piece)));
        at += piece;
        for (;;) {
            const FrameReader::Result r = reader.next(&frame);
            if (r == FrameReader::Result::NeedMore)
                break;
            if (r != FrameReader::Result::Frame)
                return seen + "|end " + std::to_string(static_cast<int>(r));
            seen += "|" + frame.SerializeAsString();
            if (frames && frames->size() < kMaxFramesRun)
                frames->push_back(frame);
            if (frame.has_offer()) {
                QString error;
                (void)manifestFromOffer(frame.offer(), &error);
            }
            // The reader may reuse the frame's buffers: scribble over them.
            if (frame.has_chunk())
                frame.mutable_chunk()->mutable_data()->assign(frame.chunk().data().size() / 2 + 1, 'x');
        }
    }
    return seen;
}

// Piece sizes from the options byte: whole frames at once, small steps, or ragged sizes.
std::vector<size_t> piecesFor(uint8_t choice)
{
    switch (choice % 4) {
    case 0: return {1u << 20};
    case 1: return {1, 2, 3, 5, 8, 13};
    case 2: return {4, 4096};
    default: {
        std::vector<size_t> pieces;
        uint32_t x = choice * 2654435761u + 1;
        for (int i = 0; i < 8; ++i) {
            x = x * 1103515245u + 12345u;
            pieces.push_back(1 + (x >> 16) % 700);
        }
        return pieces;
    }
    }
}

// The frames as one peer's, in order, against a fresh engine: the offer it makes (accepted
// into a folder of its own when the options say so), then its chunks and controls.
void runAsPeer(const std::vector<pelu_wire::Frame>& frames, bool accept)
{
    const QString peer = QStringLiteral("fuzz-peer-%1").arg(++world->serial);
    QTemporaryDir downloads(world->dir.filePath(QStringLiteral("dl-XXXXXX")));
    auto engine = std::make_unique<TransferEngine>(world->store.get(), world->peers.get(),
                                                   world->dir.filePath(QStringLiteral("previews")));
    uint64_t id = 0;
    QObject::connect(engine.get(), &TransferEngine::newReceivedRecord, [&id](quint64 offered) { id = offered; });
    for (pelu_wire::Frame frame : frames) {
        const bool offer = frame.has_offer();
        Q_EMIT world->peers->peerFrame(peer, &frame);
        if (offer) {
            engine->finishBackgroundWork();
            if (accept && id != 0) {
                engine->accept(std::exchange(id, 0), downloads.path(), [](const TransferEngine::Outcome&) {});
                engine->finishBackgroundWork();
            }
        }
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    // Stops the workers; the files the transfer left are removed with the folder.
}

// ---- the mutator: works on whole frames, so that most mutants still parse ----

using Random = std::minstd_rand;

size_t below(Random& random, size_t n)
{
    return n == 0 ? 0 : static_cast<size_t>(random() % n);
}

// Byte mutation of a string by libFuzzer's own mutator, with room to grow.
void mutateBytes(std::string* bytes, size_t room)
{
    const size_t size = bytes->size();
    bytes->resize(size + room + 1);
    const size_t n = LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(bytes->data()), size, bytes->size());
    bytes->resize(n);
}

struct Facts {
    uint64_t transferId = 1;
    std::vector<uint64_t> fileIds;
};

Facts factsOf(const fuzz::PeerInput& input)
{
    Facts facts;
    pelu_wire::Frame frame;
    for (const std::string& bytes : input.frames) {
        if (frame.ParseFromString(bytes) && frame.has_offer()) {
            facts.transferId = frame.offer().transferid();
            for (const auto& f : frame.offer().files())
                facts.fileIds.push_back(f.fileid());
        }
    }
    if (facts.fileIds.empty())
        facts.fileIds.push_back(1);
    return facts;
}

// A frame our peers could send next in the transfer.
pelu_wire::Frame freshFrame(Random& random, const Facts& facts)
{
    pelu_wire::Frame frame;
    if (below(random, 3) > 0) {
        auto* c = frame.mutable_chunk();
        c->set_transferid(facts.transferId);
        c->set_fileid(facts.fileIds[below(random, facts.fileIds.size())]);
        c->set_offset(below(random, 4) == 0 ? 0 : below(random, 64));
        c->set_data(std::string(below(random, 48), static_cast<char>('a' + below(random, 26))));
        c->set_last(below(random, 2) == 0);
        if (c->last())
            c->set_digest(digestOf(c->data()));
    } else {
        auto* c = frame.mutable_control();
        c->set_transferid(facts.transferId);
        c->set_action(static_cast<pelu_wire::TransferControl::Action>(below(random, 9)));
        c->set_reason(static_cast<uint32_t>(below(random, 5)));
        c->set_fromreceiver(below(random, 4) == 0);
    }
    return frame;
}

// Changes one field of a frame that parses, the way a faulty or hostile peer would.
bool tweakField(Random& random, const Facts& facts, std::string* bytes)
{
    pelu_wire::Frame frame;
    if (!frame.ParseFromString(*bytes))
        return false;
    switch (frame.body_case()) {
    case pelu_wire::Frame::kChunk: {
        auto* c = frame.mutable_chunk();
        switch (below(random, 6)) {
        case 0: c->set_offset(c->offset() + below(random, 9) - 4); break;
        case 1: c->set_fileid(facts.fileIds[below(random, facts.fileIds.size())] + below(random, 2)); break;
        case 2: c->set_last(!c->last()); break;
        case 3: mutateBytes(c->mutable_data(), 64); break;
        case 4: mutateBytes(c->mutable_digest(), 4); break;
        default: c->set_transferid(below(random, 2) ? facts.transferId : random()); break;
        }
        break;
    }
    case pelu_wire::Frame::kControl: {
        auto* c = frame.mutable_control();
        switch (below(random, 3)) {
        case 0: c->set_action(static_cast<pelu_wire::TransferControl::Action>(below(random, 10))); break;
        case 1: c->set_fromreceiver(!c->fromreceiver()); break;
        default: c->set_reason(static_cast<uint32_t>(below(random, 6))); break;
        }
        break;
    }
    case pelu_wire::Frame::kOffer: {
        auto* o = frame.mutable_offer();
        const size_t which = below(random, 6);
        if (o->files_size() > 0 && which < 3) {
            auto* f = o->mutable_files(static_cast<int>(below(random, o->files_size())));
            if (which == 0)
                f->set_size(below(random, 2) ? f->size() + below(random, 9) - 4 : random());
            else if (which == 1)
                mutateBytes(f->mutable_path(), 16);
            else
                f->set_fileid(f->fileid() + 1);
        } else if (which == 3 && o->items_size() > 0) {
            auto* item = o->mutable_items(static_cast<int>(below(random, o->items_size())));
            item->set_kind(static_cast<uint32_t>(below(random, 5)));
        } else if (which == 4 && o->files_size() > 0) {
            auto* copy = o->add_files();
            *copy = o->files(static_cast<int>(below(random, o->files_size() - 1)));
            copy->set_fileid(copy->fileid() + 1000);
            copy->set_path(copy->path() + "2");
        } else {
            o->set_transferid(below(random, 2) ? o->transferid() + 1 : random());
        }
        break;
    }
    default: return false;
    }
    *bytes = frame.SerializeAsString();
    return true;
}

size_t mutatePeerInput(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    Random random(seed);
    fuzz::PeerInput input = fuzz::splitPeerInput(data, size);
    const Facts facts = factsOf(input);
    auto& frames = input.frames;
    switch (below(random, 10)) {
    case 0:
    case 1:
        if (!frames.empty() && tweakField(random, facts, &frames[below(random, frames.size())]))
            break;
        [[fallthrough]];
    case 2:
    case 3:
        if (!frames.empty()) {
            mutateBytes(&frames[below(random, frames.size())], 32);
            break;
        }
        [[fallthrough]];
    case 4:
        frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(below(random, frames.size() + 1)),
                      freshFrame(random, facts).SerializeAsString());
        break;
    case 5:
        if (!frames.empty())
            frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(below(random, frames.size() + 1)),
                          frames[below(random, frames.size())]);
        break;
    case 6:
        if (!frames.empty())
            frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(below(random, frames.size())));
        break;
    case 7:
        if (frames.size() > 1)
            std::swap(frames[below(random, frames.size())], frames[below(random, frames.size())]);
        break;
    case 8: input.options = static_cast<uint8_t>(random()); break;
    default:
        // Plain bytes, framing included: lengths that lie, frames cut off.
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    const std::string out = fuzz::joinPeerInput(input);
    if (out.size() > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    // Fuzzed strings that are not UTF-8 would have every parse print an error.
    google::protobuf::SetLogHandler([](google::protobuf::LogLevel, const char*, int, const std::string&) {});
    world = new World;
    // The core's log goes to a file in the temporary folder, not to the terminal.
    auto log = std::make_shared<CoreLog>();
    log->configure(world->dir.filePath(QStringLiteral("logs")));
    CoreLog::setProcessLog(log);
    QString error;
    if (!world->db.open(world->dir.filePath(QStringLiteral("core.db")), &error))
        qFatal("cannot open the database: %s", qPrintable(error));
    world->devices = std::make_unique<DeviceStore>(&world->db);
    const Identity identity;
    const LocalFacts facts;
    const LinkTimings timings;
    world->peers = std::make_unique<PeerManager>(identity, world->devices.get(), facts, timings);
    world->store = std::make_unique<TransferStore>(&world->db);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t options = data[0];
    const std::vector<size_t> pieces = piecesFor(static_cast<uint8_t>(options >> 2));
    const uint32_t maxFrame = (options & fuzz::kHelloCeiling) ? kMaxHelloFrameSize : kMaxFrameSize;
    std::vector<pelu_wire::Frame> frames;
    if (decode(data + 1, size - 1, pieces, maxFrame, false, &frames) !=
        decode(data + 1, size - 1, pieces, maxFrame, true, nullptr))
        __builtin_trap();
    runAsPeer(frames, (options & fuzz::kAccept) != 0);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return mutatePeerInput(data, size, maxSize, seed);
}
