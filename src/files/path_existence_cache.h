#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

namespace pelu {

// Answers whether a path exists; positive answers are reused for the time to live, negative
// ones are always asked again.
class PathExistenceCache {
public:
    using Clock = std::function<std::chrono::milliseconds()>;
    static constexpr std::chrono::milliseconds kDefaultTtl{20'000};

    explicit PathExistenceCache(std::chrono::milliseconds ttl = kDefaultTtl, Clock clock = {});

    // A file, a folder or a link (followed or not) counts as existing; "" gives false.
    QCoro::Task<bool> exists(QString path);

    // Whether anything is at the path, links followed: a dangling link counts as missing (blocking).
    static bool entityExists(const QString& path);

private:
    struct Entry {
        bool exists = false;
        std::chrono::milliseconds checkedAt{0};
    };
    using Entries = QHash<QString, Entry>;
    static std::chrono::milliseconds now(const Clock& clock);

    std::chrono::milliseconds ttl_;
    Clock clock_;
    // Shared with checks on their way, which may come back after the cache is gone.
    std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
};

} // namespace pelu
