#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <nlohmann/json.hpp>

namespace pelu {

class PersistedStateStore;
} // namespace pelu

class QQmlEngine;
class QJSEngine;

namespace pelu {

// The appearance choice, in this order.
enum class ThemePreference { system = 0, light = 1, dark = 2 };

QString themePreferenceName(ThemePreference preference);
// "ThemePreference.system" and so on.
QString themePreferenceText(ThemePreference preference);

// Holds the appearance choice and stores each new value under "theme_preference" as
// {"preference": name}. The root application makes the one instance and provides it; QML
// reaches it as the ThemePreferenceCubit singleton (a holder of its own without the root).
class ThemePreferenceCubit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int state READ stateValue WRITE setStateValue NOTIFY stateChanged)
    Q_PROPERTY(QString stateName READ stateName NOTIFY stateChanged)
public:
    static constexpr const char* kStorageToken = "theme_preference";

    // `store` null means the process-wide store. Restores at once and writes the result back.
    // Not default-constructible: QML 6.4 would make a singleton of its own with a default
    // constructor instead of asking create() for the provided holder.
    explicit ThemePreferenceCubit(PersistedStateStore* store, QObject* parent = nullptr);

    static ThemePreferenceCubit* create(QQmlEngine*, QJSEngine*);

    // The preference stored in the store of `directory`, read without opening the store.
    static std::optional<ThemePreference> peekStored(const QString& directory);

    ThemePreference state() const { return state_; }
    void emitState(ThemePreference preference);
    void close() { closed_ = true; }
    bool isClosed() const { return closed_; }

    int stateValue() const { return int(state_); }
    // From QML: 0 system, 1 light, 2 dark; other values are ignored.
    void setStateValue(int value);
    QString stateName() const { return themePreferenceName(state_); }

    static nlohmann::ordered_json toJson(ThemePreference preference);
    static std::optional<ThemePreference> fromJson(const nlohmann::ordered_json& json);

signals:
    void stateChanged();

private:
    void persist();

    PersistedStateStore* store_;
    ThemePreference state_ = ThemePreference::system;
    bool closed_ = false;
};

} // namespace pelu
