/*
 * Declares the logging category that catalogue_data.cpp defines.
 */
#pragma once

#include <QLoggingCategory>

namespace pelu::i18n {
Q_DECLARE_LOGGING_CATEGORY(lcI18n)
}
