/*
 * Keeps a JSON object in memory and mirrors each change to a file. open() loads the document, or
 * sets a broken one aside and starts empty; write() and remove() save a changed copy before they
 * adopt it. The file also holds the process-wide shared store, together with a list of callbacks
 * that wait until setStorage() provides one. Neither the shared store nor the document is locked
 * here, so callers must not use them from several threads at once.
 */
#include "foundation/persisted_state_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "foundation/app_logger.h"

namespace pelu {

namespace {
// A function-local static is built on first use, so it is ready even for code that runs during
// static initialisation. The same holds for waitingUses().
std::shared_ptr<PersistedStateStore>& sharedStore()
{
    static std::shared_ptr<PersistedStateStore> store;
    return store;
}

std::vector<std::function<void(PersistedStateStore&)>>& waitingUses()
{
    static std::vector<std::function<void(PersistedStateStore&)>> uses;
    return uses;
}
} // namespace

PersistedStateStore::PersistedStateStore(QString path, Json document)
    : path_(std::move(path)), document_(std::move(document))
{
}

std::shared_ptr<PersistedStateStore> PersistedStateStore::open(const QString& directory)
{
    if (directory.isEmpty() || !QDir().mkpath(directory)) {
        // An empty directory is refused too, as it would otherwise place the file in the working
        // directory.
        throw std::runtime_error("cannot create the state folder: " + directory.toStdString());
    }
    const QString path = QDir(directory).filePath(QString::fromLatin1(kFileName));
    QString problem;
    Json document = readDocument(path, &problem);
    if (!problem.isEmpty()) {
        // Kept beside the new document, so the settings it held are not lost without a trace.
        const QString kept = path + QStringLiteral(".bad");
        // When the rename fails, the unusable file stays in place until the first successful save
        // replaces it.
        if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) == 0) {
            logger().warn(QStringLiteral("[PersistedStateStore] unreadable state (") + problem +
                          QStringLiteral(") kept as ") + kept + QStringLiteral("; starting from defaults"));
        } else {
            logger().warn(QStringLiteral("[PersistedStateStore] unreadable state (") + problem +
                              QStringLiteral(") could not be kept as ") + kept +
                              QStringLiteral("; starting from defaults"),
                          QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    // std::make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<PersistedStateStore>(new PersistedStateStore(path, std::move(document)));
}

PersistedStateStore::Json PersistedStateStore::readDocument(const QString& path, QString* problem)
{
    QFile file(path);
    // A missing file is the normal first start: `problem` stays untouched, so open() neither warns
    // nor renames.
    if (!file.exists())
        return Json::object();
    QString why;
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        // The final false turns parse exceptions off; malformed text gives a discarded value
        // instead.
        Json parsed = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        // Checked before the parse result, since a read that broke off would otherwise be reported
        // as "not JSON".
        if (file.error() != QFileDevice::NoError)
            why = file.errorString();
        else if (parsed.is_discarded())
            why = QStringLiteral("not JSON");
        else if (!parsed.is_object())
            why = QStringLiteral("not an object");
        else
            return parsed;
    }
    if (problem)
        *problem = why;
    return Json::object();
}

std::optional<PersistedStateStore::Json> PersistedStateStore::peek(const QString& directory, const std::string& token)
{
    if (directory.isEmpty())
        return std::nullopt;
    // Called without `problem`: an unusable document looks empty here and is left where it is.
    const Json document = readDocument(QDir(directory).filePath(QString::fromLatin1(kFileName)));
    const auto it = document.find(token);
    if (it == document.end())
        return std::nullopt;
    return *it;
}

PersistedStateStore* PersistedStateStore::storage()
{
    return sharedStore().get();
}

void PersistedStateStore::setStorage(std::shared_ptr<PersistedStateStore> store)
{
    sharedStore() = std::move(store);
    if (!sharedStore())
        return;
    // The list is emptied before the callbacks run, so each runs once. A callback that calls
    // whenStorage() finds the store already set and runs its use at once, without touching the
    // list being walked.
    const auto uses = std::exchange(waitingUses(), {});
    for (const auto& use : uses)
        use(*sharedStore());
}

void PersistedStateStore::whenStorage(std::function<void(PersistedStateStore&)> use)
{
    if (PersistedStateStore* store = storage()) {
        use(*store);
    } else {
        waitingUses().push_back(std::move(use));
    }
}

std::optional<PersistedStateStore::Json> PersistedStateStore::read(const std::string& token) const
{
    const auto it = document_.find(token);
    if (it == document_.end())
        return std::nullopt;
    return *it;
}

bool PersistedStateStore::write(const std::string& token, const Json& value)
{
    // The change is made on a copy and adopted only after save() succeeds, so a failed save leaves
    // memory and file in agreement.
    Json next = document_;
    next[token] = value;
    if (!save(next))
        return false;
    document_ = std::move(next);
    return true;
}

bool PersistedStateStore::remove(const std::string& token)
{
    // An absent token counts as removed, and the file is not rewritten.
    if (!document_.contains(token))
        return true;
    Json next = document_;
    next.erase(token);
    if (!save(next))
        return false;
    document_ = std::move(next);
    return true;
}

bool PersistedStateStore::save(const Json& document) const
{
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const std::string text = document.dump(2);
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        // A short write drops the temporary file, so the existing document survives.
        file.cancelWriting();
        return false;
    }
    // Only here does the new text take the place of the old file; before this, readers still see
    // the previous document.
    return file.commit();
}

} // namespace pelu
