// Today's log of a core whose home folder is given ("" when there is none yet).
#pragma once

#include <string>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QString>

namespace pelu::test {

inline std::string readCoreLog(const QString& home)
{
    QFile f(QDir(home).filePath(
        QStringLiteral("logs/core/%1/core.log").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

} // namespace pelu::test
