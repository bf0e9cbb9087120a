/*
 * Builds the list of files, folders and items of a transfer on the sending side, puts it into the
 * wire offer, and rebuilds it from a received offer. buildManifest() feeds each picked item to one
 * Builder, which collects entries, ids and top-level names; the first failing item ends the whole
 * build. manifestFromOffer() goes the other way in a fixed order: folders, then files, then items,
 * each step looking up what the earlier ones recorded, and only then converts paths to QString.
 * The remaining functions read a finished manifest to describe its items for the host and to pick
 * the files that covers and previews come from.
 */
#include "transfer_manifest.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include "common/file_names.h"
#include "core_log.h"
#include "file_checks.h"
#include "transfer_covers.h"

namespace pelu::core {
namespace {

const char kTag[] = "manifest";
using namespace core2host_entity;

// Builder state shared by the items of one send.
struct Builder {
    Manifest manifest;
    // One set for files and folders alike, because at the top level of a transfer they share one
    // namespace; a path listed both as a file and as a folder is refused by manifestFromOffer().
    QSet<QString> topNames;
    // Ids start at 1, so 0 is free to mean no file: coverFileId() returns it for that, and
    // manifestFromOffer() refuses a file that carries it.
    uint64_t nextFileId = 1;
    uint64_t mediaCount = 0;
    // Set by the step that failed. It stays empty when an item's type and its member disagree, and
    // buildManifest() then supplies a message of its own.
    QString error;

    // Reserves the name under which a file or folder appears at the top level. Two picked files
    // from different folders may both be called a.txt, so callers must use the returned name, not
    // the one on disk.
    QString claimTopName(const QString& name, bool isDirectory)
    {
        const QString unique =
            file_names::uniqueName(name, isDirectory, [this](const QString& n) { return topNames.contains(n); });
        topNames.insert(unique);
        return unique;
    }

    // On refusal the message carries the full source path rather than the bare name, so that an
    // entry deep inside a folder can be found.
    bool checkName(const QString& name, const QString& source)
    {
        if (isSafeSegment(name))
            return true;
        error = QStringLiteral("name cannot be sent: %1").arg(source);
        return false;
    }

    // A readable regular file, given by its absolute path.
    bool readableFile(const QString& path, QFileInfo* info)
    {
        // A relative path would depend on the working directory of this process, so it is refused
        // before the file system is asked. In that case info is left untouched.
        if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
            error = QStringLiteral("path is not absolute: %1").arg(path);
            return false;
        }
        *info = QFileInfo(path);
        // QFileInfo follows symbolic links here, so a link picked directly is sent with the
        // content of its target. Inside a picked folder links are left out instead.
        if (!info->exists() || !info->isFile() || !info->isReadable()) {
            error = QStringLiteral("not a readable file: %1").arg(path);
            return false;
        }
        return true;
    }

    // Appends a file at the top level and returns its id. The path in the transfer is the claimed
    // name, while sourcePath keeps the place on disk, so the two may end in different names. Size
    // and modification time are those at the moment of the build.
    uint64_t addTopFile(const QString& path, const QFileInfo& info)
    {
        ManifestFile f;
        f.fileId = nextFileId++;
        f.path = claimTopName(info.fileName(), false);
        f.size = static_cast<uint64_t>(info.size());
        f.mtimeNs = modifiedNs(path);
        f.sourcePath = info.absoluteFilePath();
        manifest.files.push_back(f);
        return f.fileId;
    }

    bool addFile(const core2host_entity::WaitSendFile& file)
    {
        const QString path = QString::fromStdString(file.absolutefilepath());
        QFileInfo info;
        if (!readableFile(path, &info) || !checkName(info.fileName(), path))
            return false;
        ManifestItem item;
        item.kind = TRANSFER_ITEM_NODE_TYPE_FILE;
        item.fileId = addTopFile(path, info);
        // addTopFile() has just appended this file, so back() is it; the item thus shows the
        // claimed name and matches the file's path in the transfer.
        item.name = manifest.files.back().path;
        manifest.items.push_back(item);
        return true;
    }

    // Adds each resource as a top-level file of its own and ties them together in a single item.
    // When a later resource fails, the files added before it stay in the builder, which does no
    // harm because buildManifest() then returns nothing.
    bool addMedia(const core2host_entity::WaitSendMedia& media)
    {
        if (media.resources_size() == 0) {
            error = QStringLiteral("a media item without resources");
            return false;
        }
        ManifestItem item;
        item.kind = TRANSFER_ITEM_NODE_TYPE_MEDIA;
        item.mediaKind = media.mediakind();
        item.displayName = QString::fromStdString(media.displayname());
        item.presentationTimestampUs = media.presentationtimestampus();
        for (const auto& r : media.resources()) {
            const QString path = QString::fromStdString(r.absolutefilepath());
            QFileInfo info;
            if (!readableFile(path, &info) || !checkName(info.fileName(), path))
                return false;
            item.resources.push_back(
                {addTopFile(path, info), static_cast<int>(r.role()), QString::fromStdString(r.mimetype())});
        }
        // Without a display name the item takes the transfer name of its first resource. The list
        // is not empty here, since a media item without resources was refused above.
        if (item.displayName.isEmpty())
            item.displayName = manifest.file(item.resources.front().fileId)->path;
        // Numbered from 1 in item order. The number is not part of the offer; manifestFromOffer()
        // counts the media items in the same way and arrives at the same values.
        item.mediaId = ++mediaCount;
        manifest.items.push_back(item);
        return true;
    }

    // Lists the whole tree first, sorts it, and then adds folders and files with paths below the
    // claimed top name. Entries that cannot be read are left out with a warning, whereas a name
    // that cannot be sent or too many entries fail the whole send.
    bool addDirectory(const core2host_entity::WaitSendDirectory& dir)
    {
        const QString root = QString::fromStdString(dir.absolutedirectorypath());
        if (root.isEmpty() || !QDir::isAbsolutePath(root)) {
            error = QStringLiteral("path is not absolute: %1").arg(root);
            return false;
        }
        const QFileInfo rootInfo(root);
        if (!rootInfo.isDir() || !rootInfo.isReadable() || !rootInfo.isExecutable()) {
            error = QStringLiteral("not a readable folder: %1").arg(root);
            return false;
        }
        // fileName() is empty for the root directory and for a path that ends in a slash; such a
        // folder travels under a fixed name.
        const QString rootName = rootInfo.fileName().isEmpty() ? QStringLiteral("folder") : rootInfo.fileName();
        if (!checkName(rootName, root))
            return false;
        const QString top = claimTopName(rootName, true);
        // The top folder is an entry itself, even when nothing is in it: the receiver looks up the
        // parent of every nested path among the listed folders.
        manifest.dirs.push_back({top, rootInfo.absoluteFilePath()});

        // Symbolic links are not followed (nor listed); FIFOs, sockets and devices are not listed.
        QDirIterator it(rootInfo.absoluteFilePath(),
                        QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        const QDir base(rootInfo.absoluteFilePath());
        std::vector<std::pair<QString, QFileInfo>> entries;
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isSymLink())
                continue;
            entries.emplace_back(base.relativeFilePath(info.absoluteFilePath()), info);
        }
        // A path sorts after its own prefix, so "a" comes before "a/b" and a folder is judged
        // before anything in it. The loop below relies on this: skippedDirs must already hold a
        // folder when its contents come up.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QSet<QString> skippedDirs;
        for (const auto& [relative, info] : entries) {
            const QString parent = parentOf(relative);
            bool underSkipped = false;
            // Walks all ancestors, not just the parent, because entries under a skipped folder are
            // passed over without being recorded themselves. With "a" skipped, "a/b/c" tries
            // "a/b", which is not in the set, and then "a", which is.
            for (QString p = parent; !p.isEmpty(); p = parentOf(p))
                underSkipped = underSkipped || skippedDirs.contains(p);
            if (underSkipped)
                continue;
            for (const QString& segment : relative.split(QLatin1Char('/')))
                if (!checkName(segment, info.absoluteFilePath()))
                    return false;
            // Needs no claimTopName(): the top name is unique within the transfer and the relative
            // paths are unique within the folder.
            const QString path = top + QLatin1Char('/') + relative;
            if (info.isDir()) {
                // A folder needs both rights: read to list its names and execute to reach the
                // entries behind them. With read alone the names may be listed although none of
                // the files could be opened.
                if (!info.isReadable() || !info.isExecutable()) {
                    logWarn(kTag, QStringLiteral("unreadable folder left out: %1").arg(info.absoluteFilePath()));
                    skippedDirs.insert(relative);
                    continue;
                }
                manifest.dirs.push_back({path, info.absoluteFilePath()});
            } else if (info.isFile()) {
                if (!info.isReadable()) {
                    logWarn(kTag, QStringLiteral("unreadable file left out: %1").arg(info.absoluteFilePath()));
                    continue;
                }
                ManifestFile f;
                f.fileId = nextFileId++;
                f.path = path;
                f.size = static_cast<uint64_t>(info.size());
                f.mtimeNs = modifiedNs(info.absoluteFilePath());
                f.sourcePath = info.absoluteFilePath();
                manifest.files.push_back(f);
            }
            // Counts everything gathered for this send so far, including earlier items, not just
            // this folder.
            if (manifest.files.size() + manifest.dirs.size() > kMaxOfferEntries) {
                error = QStringLiteral("more than %1 files and folders").arg(kMaxOfferEntries);
                return false;
            }
        }
        ManifestItem item;
        item.kind = TRANSFER_ITEM_NODE_TYPE_DIRECTORY;
        item.name = top;
        manifest.items.push_back(item);
        return true;
    }
};

} // namespace

namespace {

// Embeddings and overrides (U+202A-U+202E) and isolates (U+2066-U+2069): they would show a name
// in another order than the one it has on disk.
bool isDirectionControl(char16_t u)
{
    return (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

// Whether a name can be used as one path component on the receiving side. The limit counts UTF-8
// bytes, not characters: 85 characters of three bytes make 255 and pass, 86 make 258 and do not.
// Backslash and colon are refused on every platform, since Windows gives them a meaning in paths.
// isSafeSegmentBytes() has to keep the same rules.
bool isSafeSegment(const QString& segment)
{
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
        return false;
    if (segment.toUtf8().size() > 255)
        return false;
    for (const QChar c : segment) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || u == '/' || u == '\\' || u == ':' || isDirectionControl(u))
            return false;
    }
    return true;
}

bool isSafeRelativePath(const QString& path)
{
    if (path.isEmpty() || path.toUtf8().size() > kMaxPathBytes)
        return false;
    // split() keeps empty parts, so a leading, trailing or doubled slash yields an empty segment
    // and is refused; this also rules out absolute paths.
    const QStringList segments = path.split(QLatin1Char('/'));
    return std::all_of(segments.begin(), segments.end(), [](const QString& s) { return isSafeSegment(s); });
}

std::optional<Manifest> buildManifest(const google::protobuf::RepeatedPtrField<core2host_entity::WaitSendItem>& items,
                                      QString* error)
{
    Builder b;
    if (items.empty()) {
        *error = QStringLiteral("nothing to send");
        return std::nullopt;
    }
    for (const auto& item : items) {
        bool ok = false;
        switch (item.itemtype()) {
        // An item whose type names one member while another is set counts as failed, with b.error
        // left empty.
        case WAIT_SEND_ITEM_TYPE_FILE: ok = item.has_file() ? b.addFile(item.file()) : false; break;
        case WAIT_SEND_ITEM_TYPE_DIRECTORY: ok = item.has_directory() ? b.addDirectory(item.directory()) : false; break;
        case WAIT_SEND_ITEM_TYPE_MEDIA: ok = item.has_media() ? b.addMedia(item.media()) : false; break;
        default: break;
        }
        if (!ok) {
            *error = b.error.isEmpty() ? QStringLiteral("an item whose type does not match its member") : b.error;
            return std::nullopt;
        }
        // Each add function appends exactly one item when it succeeds, so back() is the item just
        // built. Preview bytes for which coverSuffix() finds no suffix are dropped without failing
        // the send.
        if (!coverSuffix(item.cardpreviewbytes()).isEmpty())
            b.manifest.items.back().cover = item.cardpreviewbytes();
    }
    // Done once, after the last item, because the files vector is still growing until then.
    b.manifest.indexFiles();
    // The manifest is a member of a local, which a plain return would copy; the move avoids that.
    return std::move(b.manifest);
}

// Copies what the receiver needs. Source paths, modification times and media ids stay behind, so a
// manifest read back from the offer has empty source paths and a modification time of 0.
void manifestToOffer(const Manifest& manifest, pelu_wire::TransferOffer* offer)
{
    for (const auto& i : manifest.items) {
        auto* item = offer->add_items();
        item->set_kind(static_cast<uint32_t>(i.kind));
        item->set_fileid(i.fileId);
        item->set_name(i.name.toStdString());
        item->set_mediakind(static_cast<uint32_t>(i.mediaKind));
        item->set_displayname(i.displayName.toStdString());
        item->set_presentationtimestampus(i.presentationTimestampUs);
        if (!i.cover.empty())
            item->set_cover(i.cover);
        for (const auto& r : i.resources) {
            auto* res = item->add_resources();
            res->set_fileid(r.fileId);
            res->set_role(static_cast<uint32_t>(r.role));
            res->set_mimetype(r.mimeType.toStdString());
        }
    }
    for (const auto& f : manifest.files) {
        auto* file = offer->add_files();
        file->set_fileid(f.fileId);
        file->set_path(f.path.toStdString());
        file->set_size(f.size);
    }
    for (const auto& d : manifest.dirs)
        offer->add_directories()->set_path(d.path.toStdString());
    offer->set_protocolversion(manifest.protocolVersion);
    offer->set_dynamicphotodeliveryprofile(static_cast<uint32_t>(manifest.dynamicPhotoDeliveryProfile));
}

namespace {

// The checks of isSafeSegment() and isSafeRelativePath() on UTF-8 bytes, so that an offer is
// checked before anything is converted. The direction controls are E2 80 AA-AE and E2 81 A6-A9.
bool isSafeSegmentBytes(std::string_view segment)
{
    if (segment.empty() || segment == "." || segment == ".." || segment.size() > 255)
        return false;
    for (size_t i = 0; i < segment.size(); ++i) {
        const auto c = static_cast<unsigned char>(segment[i]);
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':')
            return false;
        // The bound keeps the two look-ahead bytes inside the segment. U+202E, for example, is E2
        // 80 AE and is caught here; other characters that start with E2, such as the euro sign E2
        // 82 AC, pass.
        if (c == 0xe2 && i + 2 < segment.size()) {
            const auto second = static_cast<unsigned char>(segment[i + 1]);
            const auto third = static_cast<unsigned char>(segment[i + 2]);
            if ((second == 0x80 && third >= 0xaa && third <= 0xae) ||
                (second == 0x81 && third >= 0xa6 && third <= 0xa9))
                return false;
        }
    }
    return true;
}

// Checks the path segment by segment without copying. For "a//b" the second round starts at 2 and
// finds the next slash at 2, which gives an empty segment and a refusal; "a/" ends the same way,
// with an empty last segment.
bool isSafeRelativePathBytes(std::string_view path)
{
    if (path.empty() || path.size() > static_cast<size_t>(kMaxPathBytes))
        return false;
    for (size_t at = 0;;) {
        const size_t slash = path.find('/', at);
        if (!isSafeSegmentBytes(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        at = slash + 1;
    }
}

// "a/b/c" gives "a/b" and "a" gives an empty view, which callers read as top level. The result
// points into the bytes of the argument and must not outlive them.
std::string_view parentBytes(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

} // namespace

std::optional<Manifest> manifestFromOffer(const pelu_wire::TransferOffer& offer, QString* error)
{
    auto fail = [error](const QString& why) {
        *error = why;
        return std::nullopt;
    };
    // A name for the reason: controls and direction controls spelled out, so the log line reads as it is.
    auto text = [](std::string_view bytes) {
        QString out;
        for (const QChar c : QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()))) {
            const char16_t u = c.unicode();
            if (u < 0x20 || u == 0x7f || isDirectionControl(u))
                out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
        return out;
    };
    if (offer.items_size() == 0)
        return fail(QStringLiteral("no items"));
    // The counts are ints in protobuf; each is widened before adding, so that the sum cannot
    // overflow an int. The check comes before the tables below are sized from these counts.
    if (static_cast<size_t>(offer.files_size()) + static_cast<size_t>(offer.directories_size()) +
            static_cast<size_t>(offer.items_size()) >
        kMaxOfferEntries)
        return fail(QStringLiteral("more than %1 entries").arg(kMaxOfferEntries));

    Manifest m;
    m.protocolVersion = offer.protocolversion();
    // An unknown profile falls back to 0 instead of failing the offer. Media kinds and resource
    // roles are treated likewise further down, while an unknown item kind is an error.
    m.dynamicPhotoDeliveryProfile =
        DynamicPhotoDeliveryProfile_IsValid(static_cast<int>(offer.dynamicphotodeliveryprofile()))
        ? static_cast<int>(offer.dynamicphotodeliveryprofile())
        : 0;
    // Views into the offer, which outlives this function. One table holds every path, folders
    // with index >= 0 and files as -1 - index, so that a path listed twice is found in one look-up.
    const qsizetype dirCount = offer.directories_size();
    const qsizetype fileCount = offer.files_size();
    QHash<QByteArrayView, qsizetype> paths;
    paths.reserve(dirCount + fileCount);
    auto view = [](const std::string& bytes) { return QByteArrayView(bytes.data(), qsizetype(bytes.size())); };
    // The sign test matters: the path of a file is in the same table (file 0 as -1, file 2 as -3)
    // but cannot be a parent.
    auto isDir = [&paths](std::string_view path) {
        const auto it = paths.constFind(QByteArrayView(path.data(), qsizetype(path.size())));
        return it != paths.cend() && *it >= 0;
    };
    for (qsizetype i = 0; i < dirCount; ++i) {
        const std::string& path = offer.directories(int(i)).path();
        if (!isSafeRelativePathBytes(path))
            return fail(QStringLiteral("unsafe folder path %1").arg(text(path)));
        // insert() replaces the value of a key that is already there, so a size that did not grow
        // means a duplicate. The same test serves for file ids and file paths below.
        const qsizetype before = paths.size();
        paths.insert(view(path), i);
        if (paths.size() == before)
            return fail(QStringLiteral("folder listed twice: %1").arg(text(path)));
    }
    // A second pass, once all folders are in the table, so that the offer may list "a/b" before
    // "a". As each folder's direct parent is checked, the whole chain up to the top level is known
    // to exist.
    for (const auto& d : offer.directories()) {
        const std::string_view parent = parentBytes(d.path());
        if (!parent.empty() && !isDir(parent))
            return fail(QStringLiteral("folder %1 without its parent").arg(text(d.path())));
    }
    QHash<uint64_t, size_t> fileIndex; // file id -> index in the offer
    fileIndex.reserve(fileCount);
    uint64_t total = 0;
    for (qsizetype i = 0; i < fileCount; ++i) {
        const auto& f = offer.files(int(i));
        const std::string& path = f.path();
        if (!isSafeRelativePathBytes(path))
            return fail(QStringLiteral("unsafe file path %1").arg(text(path)));
        const qsizetype ids = fileIndex.size();
        // Id 0 is not inserted, so the size check that follows catches it together with repeated
        // ids.
        if (f.fileid() != 0)
            fileIndex.insert(f.fileid(), size_t(i));
        if (fileIndex.size() == ids)
            return fail(QStringLiteral("bad or repeated file id %1").arg(f.fileid()));
        const qsizetype before = paths.size();
        paths.insert(view(path), -1 - i);
        if (paths.size() == before)
            return fail(QStringLiteral("path listed twice: %1").arg(text(path)));
        const std::string_view parent = parentBytes(path);
        if (!parent.empty() && !isDir(parent))
            return fail(QStringLiteral("file %1 without its folder").arg(text(path)));
        if (f.size() > kMaxFileSize)
            return fail(QStringLiteral("file too large: %1").arg(text(path)));
        // Only sizes that passed the limit for a single file are added; the whole transfer may
        // come to sixteen times that limit.
        total += f.size();
    }
    if (total > (kMaxFileSize << 4))
        return fail(QStringLiteral("transfer too large"));

    // Every top-level file and folder belongs to exactly one item.
    std::vector<bool> claimedFiles(size_t(fileCount), false);
    std::vector<bool> claimedDirs(size_t(dirCount), false);
    uint64_t mediaId = 0;
    // Claims a file for an item. Fails for an unknown id, for a file inside a folder and for one
    // already claimed, so two items, or two resources of one media item, cannot share a file.
    auto claimTopFile = [&](uint64_t id) {
        const auto it = fileIndex.constFind(id);
        if (it == fileIndex.cend() || !parentBytes(offer.files(int(*it)).path()).empty() || claimedFiles[*it])
            return false;
        claimedFiles[*it] = true;
        return true;
    };
    m.items.reserve(static_cast<size_t>(offer.items_size()));
    for (const auto& i : offer.items()) {
        ManifestItem item;
        item.kind = static_cast<int>(i.kind());
        switch (i.kind()) {
        case TRANSFER_ITEM_NODE_TYPE_FILE:
            if (!claimTopFile(i.fileid()))
                return fail(QStringLiteral("file item %1 does not name a top-level file").arg(i.fileid()));
            item.fileId = i.fileid();
            // The name comes from the file's checked path; the name field of the item is not read
            // for files.
            item.name = QString::fromStdString(offer.files(int(fileIndex.value(i.fileid()))).path());
            break;
        case TRANSFER_ITEM_NODE_TYPE_DIRECTORY: {
            const std::string& name = i.name();
            const auto it = paths.constFind(view(name));
            if (it == paths.cend() || *it < 0 || !parentBytes(name).empty() || claimedDirs[size_t(*it)])
                return fail(QStringLiteral("folder item %1 does not name a top-level folder").arg(text(name)));
            claimedDirs[size_t(*it)] = true;
            // The name equals a listed folder path, which has passed the byte checks, so text()
            // finds nothing to escape and only converts it.
            item.name = text(name);
            break;
        }
        case TRANSFER_ITEM_NODE_TYPE_MEDIA:
            if (i.resources_size() == 0)
                return fail(QStringLiteral("media item without resources"));
            for (const auto& r : i.resources()) {
                if (!claimTopFile(r.fileid()))
                    return fail(QStringLiteral("media resource %1 does not name a top-level file").arg(r.fileid()));
                item.resources.push_back(
                    {r.fileid(),
                     TransferMediaResourceRole_IsValid(static_cast<int>(r.role())) ? static_cast<int>(r.role()) : 0,
                     file_names::cappedName(r.mimetype())});
            }
            item.mediaKind =
                TransferMediaKind_IsValid(static_cast<int>(i.mediakind())) ? static_cast<int>(i.mediakind()) : 0;
            item.displayName = file_names::cappedName(i.displayname());
            item.presentationTimestampUs = i.presentationtimestampus();
            item.mediaId = ++mediaId;
            break;
        default: return fail(QStringLiteral("item of unknown kind %1").arg(i.kind()));
        }
        // A cover sent with a folder item is ignored, as is one without a recognised suffix;
        // neither fails the offer.
        if (item.kind != TRANSFER_ITEM_NODE_TYPE_DIRECTORY && !coverSuffix(i.cover()).isEmpty())
            item.cover = i.cover();
        m.items.push_back(std::move(item));
    }
    // Entries inside folders need no claim of their own: their parent chain leads to a top-level
    // folder, which must itself be claimed by an item.
    for (qsizetype i = 0; i < fileCount; ++i)
        if (!claimedFiles[size_t(i)] && parentBytes(offer.files(int(i)).path()).empty())
            return fail(QStringLiteral("top-level file %1 belongs to no item")
                            .arg(QString::fromStdString(offer.files(int(i)).path())));
    for (qsizetype i = 0; i < dirCount; ++i)
        if (!claimedDirs[size_t(i)] && parentBytes(offer.directories(int(i)).path()).empty())
            return fail(QStringLiteral("top-level folder %1 belongs to no item")
                            .arg(QString::fromStdString(offer.directories(int(i)).path())));

    m.dirs.reserve(static_cast<size_t>(dirCount));
    for (const auto& d : offer.directories())
        m.dirs.push_back({QString::fromStdString(d.path()), {}});
    // Files are appended in the offer's order, because the positions in fileIndex become positions
    // in this vector. Sorting or filtering here would make ids lead to the wrong files.
    m.files.reserve(static_cast<size_t>(fileCount));
    for (const auto& f : offer.files())
        m.files.push_back({f.fileid(), QString::fromStdString(f.path()), f.size(), 0, {}, {}});
    m.setFileIndex(std::move(fileIndex));
    return m;
}

// Describes the items for the host, in manifest order. With withJudgment each file node also
// carries modification time and size; the time is 0 for a manifest that came from an offer.
core2host_entity::TransferItemContext itemContext(const Manifest& manifest, bool withJudgment)
{
    core2host_entity::TransferItemContext context;
    context.set_protocolversion(manifest.protocolVersion);
    context.set_dynamicphotodeliveryprofile(
        static_cast<DynamicPhotoDeliveryProfile>(manifest.dynamicPhotoDeliveryProfile));
    auto fillFile = [&](const ManifestFile& f, TransferItemFileNode* node) {
        node->set_fileid(f.fileId);
        node->set_filename(nameOf(f.path).toStdString());
        node->set_filesize(f.size);
        if (withJudgment) {
            node->mutable_judgmentmodifiedcontext()->set_modifiedunixnano(f.mtimeNs);
            node->mutable_judgmentmodifiedcontext()->set_filesize(f.size);
        }
    };
    // Files and bytes below each top-level folder, in one pass.
    QHash<QString, std::pair<uint64_t, uint64_t>> folderSums;
    for (const auto& item : manifest.items)
        if (item.kind == TRANSFER_ITEM_NODE_TYPE_DIRECTORY)
            folderSums.insert(item.name, {0, 0});
    // "top/sub/x.txt" counts towards "top", so a folder's sums include all levels below it.
    // Subfolders are not counted, and a folder without files keeps 0 and 0. Summing up front
    // avoids going through all files again for each folder item.
    for (const auto& f : manifest.files) {
        const qsizetype slash = f.path.indexOf(QLatin1Char('/'));
        if (slash < 0)
            continue;
        const auto it = folderSums.find(f.path.left(slash));
        if (it != folderSums.end()) {
            ++it->first;
            it->second += f.size;
        }
    }
    for (const auto& item : manifest.items) {
        auto* node = context.add_transferitemnodelist();
        node->set_transferitemnodetype(static_cast<TransferItemNodeType>(item.kind));
        if (item.kind == TRANSFER_ITEM_NODE_TYPE_FILE) {
            if (const ManifestFile* f = manifest.file(item.fileId))
                fillFile(*f, node->mutable_filenode());
        } else if (item.kind == TRANSFER_ITEM_NODE_TYPE_DIRECTORY) {
            auto* dir = node->mutable_dirnode();
            dir->set_dirname(item.name.toStdString());
            const auto sums = folderSums.value(item.name);
            dir->set_filecount(sums.first);
            dir->set_totalfilesize(sums.second);
        } else if (item.kind == TRANSFER_ITEM_NODE_TYPE_MEDIA) {
            auto* bundle = node->mutable_mediabundle();
            bundle->set_mediaid(item.mediaId);
            bundle->set_mediakind(static_cast<TransferMediaKind>(item.mediaKind));
            bundle->set_displayname(item.displayName.toStdString());
            bundle->set_presentationtimestampus(item.presentationTimestampUs);
            for (const auto& r : item.resources) {
                auto* res = bundle->add_resources();
                res->set_role(static_cast<TransferMediaResourceRole>(r.role));
                res->set_mimetype(r.mimeType.toStdString());
                if (const ManifestFile* f = manifest.file(r.fileId))
                    fillFile(*f, res->mutable_filenode());
            }
        }
    }
    return context;
}

// Returns 0 for a folder and for a media item that has no resource in a primary role, so callers
// must check for 0 before looking the file up.
uint64_t coverFileId(const ManifestItem& item)
{
    if (item.kind == TRANSFER_ITEM_NODE_TYPE_FILE)
        return item.fileId;
    if (item.kind == TRANSFER_ITEM_NODE_TYPE_MEDIA)
        for (const auto& r : item.resources)
            if (isPrimaryRole(r.role))
                return r.fileId;
    return 0;
}

// Gives at most one id per item, in item order. Single files qualify by their name, a media item
// by its first primary resource whatever that is called; files inside folders are not considered.
std::vector<uint64_t> previewFileIds(const Manifest& manifest)
{
    std::vector<uint64_t> ids;
    for (const auto& item : manifest.items) {
        if (item.kind == TRANSFER_ITEM_NODE_TYPE_FILE && isImageOrVideoName(item.name)) {
            ids.push_back(item.fileId);
        } else if (item.kind == TRANSFER_ITEM_NODE_TYPE_MEDIA) {
            for (const auto& r : item.resources)
                if (isPrimaryRole(r.role)) {
                    ids.push_back(r.fileId);
                    break;
                }
        }
    }
    return ids;
}

} // namespace pelu::core
