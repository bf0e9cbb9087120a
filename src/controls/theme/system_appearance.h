#pragma once

#include <QDBusVariant>
#include <QObject>

namespace pelu {

// Tells whether the operating system prefers the dark appearance, and when that changes.
class SystemAppearanceSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isDark() const = 0;
signals:
    void darkChanged();
};

// Reads the desktop portal's "org.freedesktop.appearance" "color-scheme" setting
// (1 = prefer dark) over the session bus and follows its changes. Without a portal the
// answer is light.
class PortalAppearanceSource final : public SystemAppearanceSource {
    Q_OBJECT
public:
    explicit PortalAppearanceSource(QObject* parent = nullptr);
    bool isDark() const override { return dark_; }

    // Maps a portal colour-scheme value to "dark".
    static bool isDarkColorScheme(uint value) { return value == 1; }

private slots:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void apply(uint value);
    void readInitial();

    bool dark_ = false;
};

// A fixed answer that can be changed by hand (tests, and environments without a desktop).
class ManualAppearanceSource final : public SystemAppearanceSource {
    Q_OBJECT
public:
    explicit ManualAppearanceSource(bool dark = false, QObject* parent = nullptr)
        : SystemAppearanceSource(parent), dark_(dark)
    {
    }
    bool isDark() const override { return dark_; }
    void setDark(bool dark)
    {
        if (dark_ == dark)
            return;
        dark_ = dark;
        emit darkChanged();
    }

private:
    bool dark_;
};

} // namespace pelu
