// Texts the core passes on: protobuf strings as QString, and the system's text of an errno.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include <QString>

namespace pelu::core {

inline QString fromStd(const std::string& s)
{
    return QString::fromStdString(s);
}

inline QString errnoText(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace pelu::core
