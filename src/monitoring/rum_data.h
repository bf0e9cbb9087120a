#pragma once

#include <initializer_list>
#include <utility>

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace pelu {

// The data of one monitoring report: its keys stay in the order the caller added them, and that
// is the order they are sent in.
class RumData {
public:
    using Entry = std::pair<QString, QVariant>;

    RumData() = default;
    RumData(std::initializer_list<Entry> entries)
    {
        for (const Entry& entry : entries)
            insert(entry.first, entry.second);
    }

    // A key already present keeps its place and takes the new value; a new key goes last.
    void insert(const QString& key, const QVariant& value)
    {
        for (Entry& entry : entries_) {
            if (entry.first == key) {
                entry.second = value;
                return;
            }
        }
        entries_.append({key, value});
    }

    QVariant value(const QString& key) const
    {
        for (const Entry& entry : entries_) {
            if (entry.first == key)
                return entry.second;
        }
        return {};
    }

    QStringList keys() const
    {
        QStringList out;
        for (const Entry& entry : entries_)
            out.append(entry.first);
        return out;
    }

    const QList<Entry>& entries() const { return entries_; }
    bool isEmpty() const { return entries_.isEmpty(); }

    // For readers that only look the values up.
    QVariantMap toMap() const
    {
        QVariantMap map;
        for (const Entry& entry : entries_)
            map.insert(entry.first, entry.second);
        return map;
    }
    operator QVariantMap() const { return toMap(); }

    // Equal in keys, values and order.
    bool operator==(const RumData& other) const { return entries_ == other.entries_; }

private:
    QList<Entry> entries_;
};

} // namespace pelu
