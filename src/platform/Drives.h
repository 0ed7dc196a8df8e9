#pragma once
// Drives as the programs see them. On Linux a "drive" is a mount point: the drive of a path is
// the mount point that holds it, a drive root is the mount point with a trailing "/", and the
// logical drive list is the mount table in its own order without pseudo file systems.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

enum class DriveType { Unknown, NoRootDir, Removable, Fixed, Remote, CdRom, RamDisk };

class IDrives {
public:
    virtual ~IDrives() = default;

    // The mount point holding `path`, without a trailing "/" except for the root itself.
    virtual QString DriveOf(const QString& path) const = 0;
    virtual DriveType GetDriveType(const QString& drive) const = 0;
    // Bytes free to the calling user; nothing when the query fails.
    virtual std::optional<std::uint64_t> FreeBytes(const QString& drive) const = 0;
    // The attribute word of a drive path: FILE_ATTRIBUTE_READONLY alone for a read-only mount,
    // FILE_ATTRIBUTE_DIRECTORY otherwise, INVALID_FILE_ATTRIBUTES when it does not exist.
    virtual std::uint32_t Attributes(const QString& drive) const = 0;
    // Drive roots ("/", "/mnt/data/") in the platform's order.
    virtual QStringList LogicalDriveRoots() const = 0;
};

// The drive table of the running system, read from /proc/self/mountinfo on every call.
class MountTableDrives final : public IDrives {
public:
    explicit MountTableDrives(QString mountInfoPath = QStringLiteral("/proc/self/mountinfo"));

    QString DriveOf(const QString& path) const override;
    DriveType GetDriveType(const QString& drive) const override;
    std::optional<std::uint64_t> FreeBytes(const QString& drive) const override;
    std::uint32_t Attributes(const QString& drive) const override;
    QStringList LogicalDriveRoots() const override;

    struct Mount {
        QString mountPoint;
        QString fsType;
        QString source;
        bool readOnly = false;
    };
    std::vector<Mount> Mounts() const;
    static DriveType Classify(const Mount& mount);

private:
    QString m_mountInfoPath;
};

IDrives& SystemDrives();

// The root form of a drive path: the mount point with a trailing "/".
QString DriveRoot(const QString& drive);
