#pragma once

// The application log of one test, written to a folder of its own.

#include "foundation/app_logger.h"

#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace pelu::test {

class LogCapture {
public:
    LogCapture() { AppLogger::instance().init(dir_.path()); }
    ~LogCapture()
    {
        AppLogger::instance().flush();
        AppLogger::instance().init({});
    }
    QString text() const
    {
        AppLogger::instance().flush();
        QString all;
        QDirIterator it(dir_.path(), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(file.readAll());
        }
        return all;
    }
    QStringList lines() const { return text().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    // Lines at `level` ("INFO", "WARN", "ERROR") that contain `part`.
    int count(const QString& level, const QString& part) const
    {
        int n = 0;
        for (const QString& line : lines())
            n += line.contains(QStringLiteral("] %1 | ").arg(level)) && line.contains(part) ? 1 : 0;
        return n;
    }

private:
    QTemporaryDir dir_;
};

} // namespace pelu::test
