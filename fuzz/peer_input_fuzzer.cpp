// libFuzzer target for what a peer sends: the frame decoder fed in pieces, the offer check,
// and a short stateful sequence (an offer, then chunks and control frames) against the
// transfer engine, which writes into a temporary folder.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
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

using namespace pelu::core;

namespace {

struct World {
    QTemporaryDir dir;
    Database db;
    std::unique_ptr<DeviceStore> devices;
    std::unique_ptr<PeerManager> peers;
    std::unique_ptr<TransferStore> store;
    uint64_t serial = 0;
};

World* world = nullptr;

// The frames and the final result of one reading; a chunk's data taken directly or not must
// give the same.
std::string decode(const uint8_t* data, size_t size, const std::vector<size_t>& pieces, uint32_t maxFrame, bool direct)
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
            if (frame.has_offer()) {
                QString error;
                (void)manifestFromOffer(frame.offer(), &error);
            }
            if (frame.has_chunk())
                frame.mutable_chunk()->mutable_data()->assign(frame.chunk().data().size() / 2 + 1, 'x');
        }
    }
    return seen;
}

// The bytes as a stream of frames arriving in pieces of fuzzed sizes.
void decodeInPieces(FuzzedDataProvider& in, const uint8_t* data, size_t size)
{
    const uint32_t maxFrame = in.ConsumeBool() ? kMaxHelloFrameSize : kMaxFrameSize;
    std::vector<size_t> pieces;
    for (int i = 0; i < 8; ++i)
        pieces.push_back(in.ConsumeIntegralInRange<uint32_t>(1, 4096));
    if (decode(data, size, pieces, maxFrame, false) != decode(data, size, pieces, maxFrame, true))
        __builtin_trap();
}

std::string fuzzedPath(FuzzedDataProvider& in)
{
    // Mostly harmless names, sometimes raw bytes (dots, slashes, long names, bad UTF-8).
    if (in.ConsumeBool())
        return in.ConsumeRandomLengthString(300);
    return "n" + std::to_string(in.ConsumeIntegralInRange<int>(0, 3)) +
        std::string(in.ConsumeIntegralInRange<size_t>(0, 250), 'x');
}

// An offer of a few files, accepted, then whatever chunks and controls follow.
void runTransfer(FuzzedDataProvider& in)
{
    const QString peer = QStringLiteral("fuzz-peer-%1").arg(++world->serial);
    const uint64_t wireId = world->serial;
    pelu_wire::Frame offerFrame;
    auto* offer = offerFrame.mutable_offer();
    offer->set_transferid(wireId);
    const bool folder = in.ConsumeBool();
    if (folder) {
        offer->add_directories()->set_path("d");
        auto* item = offer->add_items();
        item->set_kind(core2host_entity::TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
        item->set_name(in.ConsumeBool() ? "d" : fuzzedPath(in));
    }
    std::vector<std::string> contents;
    const int files = in.ConsumeIntegralInRange<int>(folder ? 0 : 1, 3);
    for (int i = 0; i < files; ++i) {
        contents.push_back(in.ConsumeRandomLengthString(64));
        auto* f = offer->add_files();
        f->set_fileid(static_cast<uint64_t>(i) * 97 + 5);
        f->set_path(folder ? "d/" + fuzzedPath(in) : fuzzedPath(in));
        f->set_size(in.ConsumeBool() ? contents.back().size() : in.ConsumeIntegral<uint8_t>());
        if (!folder) {
            auto* item = offer->add_items();
            item->set_kind(core2host_entity::TRANSFER_ITEM_NODE_TYPE_FILE);
            item->set_fileid(f->fileid());
        }
    }

    QTemporaryDir downloads(world->dir.filePath(QStringLiteral("dl-XXXXXX")));
    auto engine = std::make_unique<TransferEngine>(world->store.get(), world->peers.get(),
                                                   world->dir.filePath(QStringLiteral("previews")));
    uint64_t id = 0;
    QObject::connect(engine.get(), &TransferEngine::newReceivedRecord, [&id](quint64 offered) { id = offered; });
    Q_EMIT world->peers->peerFrame(peer, &offerFrame);
    engine->finishOfferChecks();
    if (id == 0)
        return;
    if (in.ConsumeBool())
        (void)engine->accept(id, downloads.path());
    std::vector<uint64_t> offsets(contents.size(), 0);
    for (int step = 0; step < 12 && in.remaining_bytes() > 0; ++step) {
        pelu_wire::Frame frame;
        if (in.ConsumeIntegralInRange<int>(0, 3) > 0 && !contents.empty()) {
            const size_t i = in.ConsumeIntegralInRange<size_t>(0, contents.size() - 1);
            auto* c = frame.mutable_chunk();
            c->set_transferid(in.ConsumeIntegralInRange<int>(0, 7) ? wireId : in.ConsumeIntegral<uint64_t>());
            c->set_fileid(static_cast<uint64_t>(i) * 97 + 5 + (in.ConsumeIntegralInRange<int>(0, 7) ? 0 : 1));
            const std::string& whole = contents[i];
            const size_t take = in.ConsumeIntegralInRange<size_t>(0, whole.size() - std::min(whole.size(), offsets[i]));
            c->set_offset(in.ConsumeIntegralInRange<int>(0, 7) ? offsets[i] : in.ConsumeIntegral<uint8_t>());
            c->set_data(whole.substr(std::min(whole.size(), offsets[i]), take));
            offsets[i] += take;
            c->set_last(offsets[i] >= whole.size() || in.ConsumeBool());
            if (c->last())
                c->set_digest(in.ConsumeBool() ? digestOf(whole) : in.ConsumeRandomLengthString(20));
        } else {
            auto* c = frame.mutable_control();
            c->set_transferid(wireId);
            c->set_action(static_cast<pelu_wire::TransferControl::Action>(in.ConsumeIntegralInRange<int>(0, 9)));
            c->set_reason(in.ConsumeIntegral<uint8_t>());
            c->set_fromreceiver(in.ConsumeBool());
        }
        Q_EMIT world->peers->peerFrame(peer, &frame);
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    // Stops the workers; the files the transfer left are removed with the folder.
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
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
    FuzzedDataProvider in(data, size);
    decodeInPieces(in, data, size);
    runTransfer(in);
    return 0;
}
