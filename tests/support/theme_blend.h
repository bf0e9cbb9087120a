#pragma once

#include "controls/theme/app_theme.h"

#include <QObject>

namespace pelu::test {

// Lets a QML test end a running appearance change at once, so that it reads the target tokens.
class ThemeBlend : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE void finish() { AppTheme::instance()->setBlendProgress(1); }
};

} // namespace pelu::test
