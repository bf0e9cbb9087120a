#pragma once

#include <QDate>
#include <QString>

#include <optional>

// Where the application's and the core's log files live below the documents folder:
//   <documents>/logs/core/...                 the core's own files
//   <documents>/logs/app/<yyyy-MM-dd>/app.log  first file of a local day
//   <documents>/logs/app/<yyyy-MM-dd>/app.N.log further files of that day (N = 1, 2, ...)
namespace pelu::logfiles {

inline constexpr char kLogsFolderName[] = "logs";
inline constexpr char kCoreFolderName[] = "core";
inline constexpr char kAppFolderName[] = "app";

// A file is full once it holds this many bytes or more.
inline constexpr qint64 kMaxFileBytes = 52428800;
// Day folders dated more than this many days before today are deleted.
inline constexpr int kKeepDays = 7;

// Joins path parts with QDir's separator handling ("a" + "b" -> "a/b", no doubled separators).
QString joinPath(const QString& base, std::initializer_list<QString> parts);

// <documents>/logs
QString logsRoot(const QString& documentsDir);
// <documents>/logs/core, the folder handed to the core as its log directory.
QString coreLogDir(const QString& documentsDir);
// <documents>/logs/app, the root of the application's day folders.
QString appLogRoot(const QString& documentsDir);

// "yyyy-MM-dd", each part zero-padded.
QString dayString(const QDate& date);
// Three "-"-separated decimal integers read as year, month, day; out-of-range months and days
// roll over as the calendar does ("2024-13-01" is 1 January 2025). Anything else gives nothing.
std::optional<QDate> tryParseDay(const QString& name);

// "app.log" -> 0, "app.N.log" -> N for a decimal N > 0, anything else -> nothing.
std::optional<qint64> parseIndex(const QString& fileName);
// folder/app.log for index 0, folder/app.N.log otherwise.
QString filePath(const QString& folder, qint64 index);

} // namespace pelu::logfiles
