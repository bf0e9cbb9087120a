// Today's log of a core whose home folder is given ("" when there is none yet): core.log and the
// files it rolled over into (core.1.log, core.2.log …), in order.
#pragma once

#include <string>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QString>

namespace pelu::test {

inline std::string readCoreLog(const QString& home)
{
    const QDir day(QDir(home).filePath(
        QStringLiteral("logs/core/%1").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))));
    std::string text;
    for (int index = 0;; ++index) {
        QFile f(day.filePath(index == 0 ? QStringLiteral("core.log") : QStringLiteral("core.%1.log").arg(index)));
        if (!f.open(QIODevice::ReadOnly))
            return text;
        text += f.readAll().toStdString();
    }
}

} // namespace pelu::test
