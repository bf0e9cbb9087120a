#pragma once

#include <QString>

#include <memory>

namespace pelu {

// The user's well-known folders. The system implementation reads QStandardPaths. Folders are
// reported, not created.
class KnownFolders {
public:
    virtual ~KnownFolders() = default;

    virtual QString documents() const = 0;
    virtual QString downloads() const = 0;
    virtual QString temporary() const = 0;
    virtual QString applicationSupport() const = 0;

    // The current implementation (the system one unless replaced).
    static KnownFolders& instance();
    // Replaces the current implementation; null restores the system one.
    static void setInstance(std::shared_ptr<KnownFolders> folders);
};

class SystemKnownFolders : public KnownFolders {
public:
    QString documents() const override;
    QString downloads() const override;
    QString temporary() const override;
    QString applicationSupport() const override;
};

} // namespace pelu
