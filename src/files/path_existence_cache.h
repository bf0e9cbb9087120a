#pragma once

#include <chrono>
#include <functional>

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
    std::chrono::milliseconds now() const;

    std::chrono::milliseconds ttl_;
    Clock clock_;
    QHash<QString, Entry> entries_;
};

} // namespace pelu
