#pragma once

#include <utility>

#include <QString>
#include <QStringList>

#include "capture_stdout.h"

namespace pelu::test {

// The start-up console lines that `body` prints, each as "LEVEL | message".
template <typename F> QStringList captureBootstrapLines(F&& body)
{
    const QString printed = captureStdout(std::forward<F>(body));
    QStringList lines;
    for (const QString& line : printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // "[time] orvo_bootstrap | LEVEL | message"
        const qsizetype at = line.indexOf(QStringLiteral("orvo_bootstrap | "));
        if (at >= 0)
            lines << line.mid(at + qstrlen("orvo_bootstrap | "));
    }
    return lines;
}

} // namespace pelu::test
