#pragma once

// Captures what a piece of code prints on standard output (console lines go there).

#include <QString>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

namespace pelu::test {

template <typename F> QString captureStdout(F&& body)
{
    QTemporaryFile file;
    if (!file.open())
        return {};
    std::fflush(stdout);
    const int saved = dup(fileno(stdout));
    dup2(file.handle(), fileno(stdout));
    body();
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    file.seek(0);
    return QString::fromUtf8(file.readAll());
}

} // namespace pelu::test
