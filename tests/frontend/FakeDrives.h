/*
 * Answers every IDrives query from the public drives vector, which a test fills before the code
 * under test asks. Type, free bytes and attributes look a drive up by the exact root derived from
 * the cleaned path, while DriveOf picks the longest root that prefixes the path; a path with no
 * drive gets NoRootDir, no free bytes or INVALID_FILE_ATTRIBUTES.
 */
#pragma once
// A drive table the test writes: roots in list order with their type, free bytes and read-only flag.
#include "platform/Drives.h"
#include "platform/FileAttributes.h"

#include <QDir>
#include <map>

class FakeDrives : public IDrives {
public:
    struct Drive {
        QString root; // "/", "/mnt/d/"
        DriveType type = DriveType::Fixed;
        // Defaults to 2^40 bytes (1 TiB), so a drive has room unless a test lowers it; a test can
        // set nullopt, which FreeBytes passes on just as for an unknown drive.
        std::optional<std::uint64_t> free = std::uint64_t(1) << 40;
        bool readOnly = false;
        bool listed = true; // part of LogicalDriveRoots()
    };
    std::vector<Drive> drives;

    Drive* Find(const QString& path)
    {
        const QString root = DriveRoot(QDir::cleanPath(path));
        for (Drive& d : drives)
            if (d.root == root)
                return &d;
        return nullptr;
    }
    const Drive* Find(const QString& path) const { return const_cast<FakeDrives*>(this)->Find(path); }

    QString DriveOf(const QString& path) const override
    {
        // The appended slash lets a path that equals a root without its slash match it: "/mnt/d/x"
        // becomes "/mnt/d/x/", matches both "/" and "/mnt/d/", and the longer wins, returned as
        // "/mnt/d".
        const QString clean = QDir::cleanPath(path) + '/';
        QString best;
        for (const Drive& d : drives)
            if (clean.startsWith(d.root) && d.root.size() > best.size())
                best = d.root;
        if (best.size() > 1)
            best.chop(1);
        return best.isEmpty() ? QStringLiteral("/") : best;
    }
    DriveType GetDriveType(const QString& drive) const override
    {
        const Drive* d = Find(drive);
        return d ? d->type : DriveType::NoRootDir;
    }
    std::optional<std::uint64_t> FreeBytes(const QString& drive) const override
    {
        const Drive* d = Find(drive);
        return d ? d->free : std::nullopt;
    }
    std::uint32_t Attributes(const QString& drive) const override
    {
        const Drive* d = Find(drive);
        if (!d)
            return INVALID_FILE_ATTRIBUTES;
        // A read-only drive reports the read-only bit alone, without the directory bit.
        return d->readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_DIRECTORY;
    }
    QStringList LogicalDriveRoots() const override
    {
        QStringList roots;
        for (const Drive& d : drives)
            if (d.listed)
                roots << d.root;
        return roots;
    }
};
