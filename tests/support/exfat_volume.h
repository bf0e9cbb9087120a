#pragma once

// One exFAT volume for the whole test program (FUSE over a loop device), mounted in a mount
// namespace of the program's own: no hard links, no RENAME_NOREPLACE, case-insensitive names.
// main() calls enterOwnMountNamespace() before any thread starts and release() at its end.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/mount.h>

namespace pelu::test {

class ExfatVolume {
public:
    static ExfatVolume& instance()
    {
        static ExfatVolume volume;
        return volume;
    }
    QString path() const { return mount_; }
    // Why there is no volume; empty when it is mounted.
    QString skipReason() const { return reason_; }

    // Before any thread starts, so every thread of the program sees the volume and the host
    // never does.
    static void enterOwnMountNamespace()
    {
        inOwnNamespace() =
            ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }

    // Unmounted and mounted again, as a stick pulled out and put back: the files get other
    // numbers. Nothing may hold a file of it open.
    bool remount()
    {
        if (!mounted_)
            return false;
        mounted_ = run({QStringLiteral("umount"), mount_}) && run({QStringLiteral("mount.exfat-fuse"), loop_, mount_});
        return mounted_;
    }

    void release()
    {
        if (mounted_)
            run({QStringLiteral("umount"), mount_});
        if (!loop_.isEmpty())
            run({QStringLiteral("losetup"), QStringLiteral("-d"), loop_});
        mounted_ = false;
        loop_.clear();
    }

private:
    static bool& inOwnNamespace()
    {
        static bool own = false;
        return own;
    }

    ExfatVolume()
    {
        if (!inOwnNamespace()) {
            reason_ = QStringLiteral("no mount namespace of its own (needs root)");
            return;
        }
        const QString image = dir_.filePath(QStringLiteral("volume.img"));
        mount_ = dir_.filePath(QStringLiteral("mnt"));
        QDir().mkpath(mount_);
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(64 << 20)) {
            reason_ = QStringLiteral("cannot make the image");
            return;
        }
        file.close();
        if (!run({QStringLiteral("mkfs.exfat"), image})) {
            reason_ = QStringLiteral("mkfs.exfat failed (exfatprogs)");
            return;
        }
        QString out;
        if (!run({QStringLiteral("losetup"), QStringLiteral("-f"), QStringLiteral("--show"), image}, &out)) {
            reason_ = QStringLiteral("no loop device");
            return;
        }
        loop_ = out.trimmed();
        if (!run({QStringLiteral("mount.exfat-fuse"), loop_, mount_})) {
            reason_ = QStringLiteral("mount.exfat-fuse failed (exfat-fuse, /dev/fuse)");
            return;
        }
        mounted_ = true;
    }

    static bool run(QStringList command, QString* out = nullptr)
    {
        QProcess p;
        const QString program = command.takeFirst();
        p.start(program, command);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return false;
        if (out)
            *out = QString::fromLocal8Bit(p.readAllStandardOutput());
        return true;
    }

    QTemporaryDir dir_;
    QString mount_;
    QString loop_;
    QString reason_;
    bool mounted_ = false;
};

} // namespace pelu::test
