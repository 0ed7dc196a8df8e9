/*
 * Answers drive questions from a Linux mountinfo-format table read from m_mountInfoPath. Mounts
 * parses that table afresh on each call, dropping pseudo filesystems and mounts hidden by a later
 * one on the same point. DriveOf, GetDriveType, Attributes and LogicalDriveRoots work on that
 * list, while FreeBytes asks statvfs directly. Classify maps a filesystem type to a DriveType,
 * reading sysfs for block devices. SystemDrives hands out one shared, default-constructed
 * instance.
 */
#include "Drives.h"
#include "FileAttributes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <sys/statvfs.h>

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes in paths as three-digit octal.
QString Unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // A backslash followed by three octal digits becomes one byte, so "my\040disk" becomes "my
        // disk". A backslash without them is copied as is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QFile::decodeName(out);
}

bool IsPseudo(const QString& fsType)
{
    static const QSet<QString> pseudo = {
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs",
        "tracefs", "pstore", "bpf", "mqueue", "hugetlbfs", "configfs", "fusectl", "binfmt_misc",
        "autofs", "rpc_pipefs", "nsfs", "efivarfs", "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal",
        "overlay-pseudo", "none"};
    return pseudo.contains(fsType);
}

bool DeviceIsRemovable(const QString& source)
{
    if (!source.startsWith(QLatin1String("/dev/")))
        return false;
    // /sys/class/block/<dev>/removable, or that of the whole disk for a partition.
    QString dev = QFileInfo(source).canonicalFilePath();
    if (dev.isEmpty())
        dev = source;
    const QString name = dev.mid(dev.lastIndexOf(QLatin1Char('/')) + 1);
    const QString base = QStringLiteral("/sys/class/block/") + name;
    // A partition's own entry may lack the removable file, so the parent entry is tried next. The
    // first file that opens decides; if none opens, the device counts as not removable.
    for (const QString& candidate : {base + QStringLiteral("/removable"),
                                     base + QStringLiteral("/../removable")}) {
        QFile f(candidate);
        if (f.open(QIODevice::ReadOnly))
            return f.readAll().trimmed() == "1";
    }
    return false;
}

} // namespace

MountTableDrives::MountTableDrives(QString mountInfoPath)
    : m_mountInfoPath(std::move(mountInfoPath))
{
}

std::vector<MountTableDrives::Mount> MountTableDrives::Mounts() const
{
    std::vector<Mount> mounts;
    QFile file(m_mountInfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return mounts;
    // Fields: id parent major:minor root mountpoint options [optional...] - fstype source superopts
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        const int dash = f.indexOf("-");
        // Needs the six fixed fields before the separator and both fstype and source after it;
        // blank and malformed lines are skipped. For "25 1 8:1 / /home rw,relatime shared:1 - ext4
        // /dev/sda1 rw", dash is 7, fstype is ext4 and source is /dev/sda1.
        if (f.size() < 6 || dash < 6 || dash + 2 >= f.size())
            continue;
        Mount m;
        m.mountPoint = Unescape(f[4]);
        m.fsType = QString::fromLatin1(f[dash + 1]);
        m.source = Unescape(f[dash + 2]);
        // Read-only comes from the per-mount options only, not from the superblock options after
        // the source.
        m.readOnly = f[5].split(',').contains("ro");
        // Pseudo mounts are skipped before the erase below, so one stacked on a real mount does
        // not hide it.
        if (IsPseudo(m.fsType))
            continue;
        // A later mount on the same point hides the earlier one.
        std::erase_if(mounts, [&](const Mount& o) { return o.mountPoint == m.mountPoint; });
        mounts.push_back(m);
    }
    return mounts;
}

DriveType MountTableDrives::Classify(const Mount& m)
{
    static const QSet<QString> remote = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs",
                                         "sshfs", "9p", "afs", "ceph", "glusterfs", "davfs"};
    static const QSet<QString> optical = {"iso9660", "udf"};
    static const QSet<QString> ram = {"tmpfs", "ramfs"};
    static const QSet<QString> local = {"ext2", "ext3", "ext4", "xfs", "btrfs", "zfs", "overlay",
                                        "f2fs", "jfs", "reiserfs", "vfat", "exfat", "ntfs",
                                        "ntfs3", "fuseblk", "hfsplus", "bcachefs", "nilfs2"};
    // Remote, optical and RAM types are checked before the local list. Any other type whose source
    // lies under /dev/ still counts as a local disk.
    if (remote.contains(m.fsType))
        return DriveType::Remote;
    if (optical.contains(m.fsType))
        return DriveType::CdRom;
    if (ram.contains(m.fsType))
        return DriveType::RamDisk;
    if (local.contains(m.fsType) || m.source.startsWith(QLatin1String("/dev/")))
        return DeviceIsRemovable(m.source) ? DriveType::Removable : DriveType::Fixed;
    return DriveType::Unknown;
}

QString MountTableDrives::DriveOf(const QString& path) const
{
    // Relative paths are resolved against the current directory. The longest mount point that
    // equals the path or is a whole-component prefix of it wins: with mounts / and /home,
    // /home/u/x gives /home, but /homework gives /.
    const QString abs = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    QString best;
    for (const Mount& m : Mounts()) {
        const QString& mp = m.mountPoint;
        const bool holds = mp == QLatin1String("/") || abs == mp || abs.startsWith(mp + QLatin1Char('/'));
        if (holds && mp.size() >= best.size())
            best = mp;
    }
    return best.isEmpty() ? QStringLiteral("/") : best;
}

DriveType MountTableDrives::GetDriveType(const QString& drive) const
{
    const QString mp = QDir::cleanPath(drive);
    for (const Mount& m : Mounts())
        if (m.mountPoint == mp)
            return Classify(m);
    // A path that is no mount point is Unknown if it exists and NoRootDir otherwise.
    return QFileInfo::exists(mp) ? DriveType::Unknown : DriveType::NoRootDir;
}

std::optional<std::uint64_t> MountTableDrives::FreeBytes(const QString& drive) const
{
    struct statvfs vfs{};
    if (statvfs(QFile::encodeName(drive).constData(), &vfs) != 0)
        return std::nullopt;
    // f_bavail counts blocks free to unprivileged users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000.
    return std::uint64_t(vfs.f_bavail) * std::uint64_t(vfs.f_frsize);
}

std::uint32_t MountTableDrives::Attributes(const QString& drive) const
{
    const QString mp = QDir::cleanPath(drive);
    // An existing path that is not a read-only mount point, including one that is no mount point
    // at all, reports FILE_ATTRIBUTE_DIRECTORY.
    if (!QFileInfo::exists(mp))
        return INVALID_FILE_ATTRIBUTES;
    for (const Mount& m : Mounts())
        if (m.mountPoint == mp && m.readOnly)
            return FILE_ATTRIBUTE_READONLY;
    return FILE_ATTRIBUTE_DIRECTORY;
}

QStringList MountTableDrives::LogicalDriveRoots() const
{
    QStringList roots;
    for (const Mount& m : Mounts())
        roots << DriveRoot(m.mountPoint);
    return roots;
}

IDrives& SystemDrives()
{
    static MountTableDrives drives;
    return drives;
}

QString DriveRoot(const QString& drive)
{
    // /home becomes /home/, while / stays /.
    return drive.endsWith(QLatin1Char('/')) ? drive : drive + QLatin1Char('/');
}
