#pragma once

#include <QString>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>

namespace pelu {

// An operation met a state in which it cannot go on (no local peer id, core refused, ...).
class DiscoveryStateError : public std::runtime_error {
public:
    explicit DiscoveryStateError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// An awaited step did not finish in time.
class DiscoveryTimeoutError : public std::runtime_error {
public:
    explicit DiscoveryTimeoutError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The message of a caught exception ("unknown error" for non-standard ones).
QString errorText(const std::exception_ptr& error);

// "[a, b, c]": a list written the way the log lines of discovery write lists.
QString formatList(const QStringList& items);

} // namespace pelu
