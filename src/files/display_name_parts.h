#pragma once

#include <QString>

namespace pelu {

// A name split for drawing: the extension with its dot is dimmed when the name is not a folder's
// and its last "." is neither its first nor its last character.
struct DisplayNameParts {
    QString stem;
    QString extension;
    bool operator==(const DisplayNameParts&) const = default;
};
DisplayNameParts splitDisplayName(const QString& name, bool isDirectory);

} // namespace pelu
