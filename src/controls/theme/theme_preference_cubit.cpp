/*
 * Keeps the light, dark or system choice in memory and in the persisted store, as a small JSON
 * object. Construction restores the stored value and writes the result back; later changes, from
 * C++ or through the QML property, go through emitState(), which updates the state, stores it and
 * then signals. Reading is forgiving: a missing, malformed or unknown entry counts as no
 * preference.
 */
#include "controls/theme/theme_preference_cubit.h"

#include <QJSEngine>

#include "foundation/persisted_state_store.h"
#include "foundation/provided_holder.h"

namespace pelu {

QString themePreferenceName(ThemePreference preference)
{
    switch (preference) {
    case ThemePreference::light: return QStringLiteral("light");
    case ThemePreference::dark: return QStringLiteral("dark");
    case ThemePreference::system: break;
    }
    // Also reached by a value outside the enum, so the result is one of the three names that
    // fromJson() accepts.
    return QStringLiteral("system");
}

QString themePreferenceText(ThemePreference preference)
{
    return QStringLiteral("ThemePreference.") + themePreferenceName(preference);
}

ThemePreferenceCubit::ThemePreferenceCubit(PersistedStateStore* store, QObject* parent)
    : QObject(parent), store_(store ? store : PersistedStateStore::storage())
{
    if (store_) {
        try {
            if (auto stored = store_->read(kStorageToken)) {
                if (auto restored = fromJson(*stored))
                    state_ = *restored;
            }
        } catch (const std::exception&) {
            state_ = ThemePreference::system;
        }
    }
    // Runs even when nothing could be restored, so an entry with an unknown name is replaced by
    // "system".
    persist();
}

ThemePreferenceCubit* ThemePreferenceCubit::create(QQmlEngine*, QJSEngine*)
{
    ThemePreferenceCubit* cubit =
        ProvidedHolder<ThemePreferenceCubit>::forQml([] { return new ThemePreferenceCubit(nullptr); });
    // Keeps the QML engine from deleting an instance that C++ code holds as well.
    QJSEngine::setObjectOwnership(cubit, QJSEngine::CppOwnership);
    return cubit;
}

std::optional<ThemePreference> ThemePreferenceCubit::peekStored(const QString& directory)
{
    // A read that throws gives the same empty result as a missing entry; callers can't tell the
    // two apart.
    try {
        if (auto stored = PersistedStateStore::peek(directory, kStorageToken))
            return fromJson(*stored);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

nlohmann::ordered_json ThemePreferenceCubit::toJson(ThemePreference preference)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["preference"] = themePreferenceName(preference).toStdString();
    return json;
}

std::optional<ThemePreference> ThemePreferenceCubit::fromJson(const nlohmann::ordered_json& json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto it = json.find("preference");
    // The type is checked first because get_ref() throws when the value is not a string.
    if (it == json.end() || !it->is_string())
        return std::nullopt;
    const std::string& name = it->get_ref<const std::string&>();
    if (name == "system")
        return ThemePreference::system;
    if (name == "light")
        return ThemePreference::light;
    if (name == "dark")
        return ThemePreference::dark;
    return std::nullopt;
}

void ThemePreferenceCubit::emitState(ThemePreference preference)
{
    // After close() a new value is neither kept nor stored.
    if (closed_ || preference == state_)
        return;
    // State and store are updated before the signal, so a handler already reads the new value.
    state_ = preference;
    persist();
    emit stateChanged();
}

void ThemePreferenceCubit::setStateValue(int value)
{
    if (value < 0 || value > 2)
        return;
    emitState(ThemePreference(value));
}

void ThemePreferenceCubit::persist()
{
    if (store_)
        store_->write(kStorageToken, toJson(state_));
}

} // namespace pelu
