// Writes the seeds of fuzz_peer_input: what our cores send a receiver, made with the core's own
// pieces (a hello with a real identity, offers built from real files, chunks with their digests,
// controls).
//
// usage: fuzz_peer_input_seeds FOLDER   (the committed seeds are fuzz/corpus/peer_input)
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "frame_codec.h"
#include "identity.h"
#include "peer_input_format.h"
#include "peer_protocol.h"
#include "transfer_io.h"
#include "transfer_manifest.h"

using namespace pelu::core;
namespace fuzz = pelu::fuzz;

namespace {

using Action = pelu_wire::TransferControl::Action;

struct Sender {
    QTemporaryDir dir;
    std::map<uint64_t, std::string> contents; // by file id, of the last offer

    void writeFile(const QString& relative, const std::string& bytes)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    // The offer a core makes for these top-level paths (files or folders) of its folder.
    pelu_wire::Frame offer(uint64_t transferId, const QStringList& paths)
    {
        google::protobuf::RepeatedPtrField<core2host_entity::WaitSendItem> items;
        for (const QString& p : paths) {
            auto* item = items.Add();
            const QString path = dir.filePath(p);
            if (QFileInfo(path).isDir()) {
                item->set_itemtype(core2host_entity::WAIT_SEND_ITEM_TYPE_DIRECTORY);
                item->mutable_directory()->set_absolutedirectorypath(path.toStdString());
            } else {
                item->set_itemtype(core2host_entity::WAIT_SEND_ITEM_TYPE_FILE);
                item->mutable_file()->set_absolutefilepath(path.toStdString());
            }
        }
        QString error;
        const auto manifest = buildManifest(items, &error);
        if (!manifest) {
            std::fprintf(stderr, "no manifest: %s\n", qPrintable(error));
            std::exit(1);
        }
        pelu_wire::Frame frame;
        manifestToOffer(*manifest, frame.mutable_offer());
        frame.mutable_offer()->set_transferid(transferId);
        frame.mutable_offer()->set_sendtimestampms(1765000000000);
        contents.clear();
        for (const ManifestFile& f : manifest->files) {
            QFile file(f.sourcePath);
            file.open(QIODevice::ReadOnly);
            contents[f.fileId] = file.readAll().toStdString();
        }
        return frame;
    }
};

// A file's data from `from` on, in chunks of at most `step` bytes; the last carries the digest.
void chunks(QByteArray* out, uint64_t transferId, uint64_t fileId, const std::string& whole, size_t from, size_t to,
            size_t step)
{
    for (size_t at = from; at < to || (whole.empty() && at == 0); at += step) {
        const size_t n = std::min(step, to - at);
        pelu_wire::FileChunk c;
        c.set_transferid(transferId);
        c.set_fileid(fileId);
        c.set_offset(at);
        c.set_last(at + n >= whole.size());
        if (c.last())
            c.set_digest(digestOf(whole));
        // As a link writes it: everything but the data, then the data.
        out->append(encodeChunkHead(c, n));
        out->append(whole.data() + at, static_cast<qsizetype>(n));
        if (whole.empty())
            break;
    }
}

pelu_wire::Frame control(uint64_t transferId, Action action, uint32_t reason = 0)
{
    pelu_wire::Frame frame;
    auto* c = frame.mutable_control();
    c->set_transferid(transferId);
    c->set_action(action);
    c->set_reason(reason);
    return frame;
}

void save(const QString& folder, const char* name, uint8_t options, const QByteArray& stream)
{
    QFile f(QDir(folder).filePath(QLatin1String(name)));
    if (!f.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", name);
        std::exit(1);
    }
    f.write(QByteArray(1, static_cast<char>(options)) + stream);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    QTemporaryDir home;
    QString error;
    const auto identity = loadOrCreateIdentity(home.path(), &error);
    if (!identity) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // The hello a core of the current peer protocol sends.
    pelu_wire::Frame hello;
    auto* h = hello.mutable_hello();
    h->set_peerid(identity->peerId.toStdString());
    h->set_devicename("Seed laptop");
    h->set_platform(5); // PLATFORM_LINUX
    h->set_appversion("1.0.0");
    h->set_listenport(40123);
    h->set_protocolversion(kPeerProtocolVersion);
    const QByteArray helloBytes = encodeFrame(hello);

    Sender sender;
    sender.writeFile(QStringLiteral("notes.txt"), "Meeting at ten; bring the slides.\n");
    sender.writeFile(QStringLiteral("album/a.txt"), std::string(70, 'a'));
    sender.writeFile(QStringLiteral("album/deep/b.bin"), std::string("\x00\x01\x02\x03\xff", 5));
    sender.writeFile(QStringLiteral("album/empty"), "");

    const uint64_t id = 7;
    const auto withChunks = [&](const pelu_wire::Frame& offer, size_t step) {
        QByteArray s = encodeFrame(offer);
        for (const auto& [fileId, whole] : sender.contents)
            chunks(&s, id, fileId, whole, 0, whole.size(), step);
        return s;
    };

    // A hello, one file offered and sent whole.
    const pelu_wire::Frame oneFile = sender.offer(id, {QStringLiteral("notes.txt")});
    save(out, "file_sent", fuzz::kAccept, helloBytes + withChunks(oneFile, 1 << 16));
    // A folder with a sub-folder and an empty file, in small chunks, arriving in small pieces.
    const pelu_wire::Frame folder = sender.offer(id, {QStringLiteral("album")});
    save(out, "folder_sent", fuzz::kAccept | (1u << 2), withChunks(folder, 16));
    // A file and a folder; paused and resumed half-way, then completed.
    const pelu_wire::Frame both = sender.offer(id, {QStringLiteral("notes.txt"), QStringLiteral("album")});
    {
        QByteArray s = encodeFrame(both);
        const auto& [firstId, first] = *sender.contents.begin();
        chunks(&s, id, firstId, first, 0, first.size() / 2, 8);
        s += encodeFrame(control(id, pelu_wire::TransferControl::PAUSE));
        s += encodeFrame(control(id, pelu_wire::TransferControl::RESUME));
        chunks(&s, id, firstId, first, first.size() / 2, first.size(), 8);
        for (const auto& [fileId, whole] : sender.contents)
            if (fileId != firstId)
                chunks(&s, id, fileId, whole, 0, whole.size(), 32);
        save(out, "paused_resumed", fuzz::kAccept | (3u << 2), s);
    }
    // Cancelled by the sender after the first chunk.
    {
        QByteArray s = encodeFrame(sender.offer(id, {QStringLiteral("album")}));
        const auto& [firstId, first] = *sender.contents.begin();
        chunks(&s, id, firstId, first, 0, std::min<size_t>(first.size(), 16), 16);
        s += encodeFrame(control(id, pelu_wire::TransferControl::CANCEL));
        save(out, "cancelled", fuzz::kAccept, s);
    }
    // The sender fails it (its source file went away); and an offer left unanswered.
    save(out, "failed_by_sender", fuzz::kAccept,
         encodeFrame(oneFile) +
             encodeFrame(control(id, pelu_wire::TransferControl::FAIL,
                                 core2host_entity::TRANSFER_FAILED_REASON_ORIGINAL_FILE_NOT_FOUND)));
    save(out, "offer_pending", 0, encodeFrame(both));
    // Before the hello is taken: only the hello, under the pre-hello ceiling.
    save(out, "hello", fuzz::kHelloCeiling, helloBytes);
    return 0;
}
