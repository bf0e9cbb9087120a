// The LD_PRELOAD of a child process that loads a fixture library of the tests. A sanitized
// child stops at its start unless the sanitizer runtime comes first in that list, so the runtime
// this process runs with (the child is built as it is) goes first, then what the environment
// preloads already, then the library.
#pragma once

#include <link.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace pelu::test {

// The path of the AddressSanitizer runtime loaded into this process; empty when there is none
// (an unsanitized build, or one with the runtime linked in).
inline QString sanitizerRuntime()
{
    QString found;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const QString path = QString::fromLocal8Bit(info->dlpi_name);
            const QString name = QFileInfo(path).fileName();
            if (!name.startsWith(QLatin1String("libasan.so")) && !name.startsWith(QLatin1String("libclang_rt.asan")))
                return 0;
            *static_cast<QString*>(out) = path;
            return 1;
        },
        &found);
    return found;
}

// "LD_PRELOAD=…" that loads `library` into a child process started with this environment.
inline QString preloadVariable(const QString& library)
{
    QStringList list;
    if (const QString runtime = sanitizerRuntime(); !runtime.isEmpty())
        list << runtime;
    static const QRegularExpression separators(QStringLiteral("[ :]"));
    for (const QString& preloaded : qEnvironmentVariable("LD_PRELOAD").split(separators, Qt::SkipEmptyParts))
        if (!list.contains(preloaded))
            list << preloaded;
    list << library;
    return QStringLiteral("LD_PRELOAD=") + list.join(QLatin1Char(':'));
}

} // namespace pelu::test
