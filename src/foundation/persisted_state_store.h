#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>
#include <nlohmann/json.hpp>

namespace pelu {

// Key-value store of the persisted state holders: one JSON document in a folder,
// rewritten atomically (QSaveFile) on every change.
class PersistedStateStore {
public:
    using Json = nlohmann::ordered_json;

    static constexpr const char* kFileName = "pelu_state.json";

    // Opens the store in `directory` (created when missing). An unreadable or malformed
    // document is moved aside to "pelu_state.json.bad" (replacing an older one) with one
    // warning, and the store starts empty. Throws std::runtime_error when the folder cannot be made.
    static std::shared_ptr<PersistedStateStore> open(const QString& directory);

    // The entry under `token` of the store in `directory`, read without creating anything;
    // none when the folder, the document or the entry is missing or unreadable.
    static std::optional<Json> peek(const QString& directory, const std::string& token);

    // The store every persisted state holder uses; null until the start-up opened one.
    static PersistedStateStore* storage();
    static void setStorage(std::shared_ptr<PersistedStateStore> store);
    // Runs `use` with the shared store: at once when one is set, else when the start-up sets it.
    static void whenStorage(std::function<void(PersistedStateStore&)> use);

    std::optional<Json> read(const std::string& token) const;
    // Stores `value` under `token` and rewrites the document; false when the write failed
    // (the in-memory value is then left as it was).
    bool write(const std::string& token, const Json& value);
    bool remove(const std::string& token);

    QString filePath() const { return path_; }

private:
    explicit PersistedStateStore(QString path, Json document);
    // The document at `path`; empty when missing or unusable, and then `problem` (when given)
    // says why for an existing file that could not be used.
    static Json readDocument(const QString& path, QString* problem = nullptr);
    bool save(const Json& document) const;

    QString path_;
    Json document_;
};

} // namespace pelu
