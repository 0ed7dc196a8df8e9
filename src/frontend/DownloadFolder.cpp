/*
 * Chooses the download folder under the application data folder and moves it to another drive when
 * its own drive is short of space. IsDiskSpaceLow treats only fixed drives that are not purely
 * read-only as able to run low. GetDownloadDir checks the folder's drive first, then each listed
 * root, and swaps in the first root that has room. The whole choice runs inside GuardedValue, with
 * the program's own folder as the fallback.
 */
#include "DownloadFolder.h"

#include "GuardedStep.h"

#include "common/AppFrame.h"
#include "platform/FileAttributes.h"
#include "platform/Trace.h"

#include <QDir>

namespace {

// The drive list of the original platform held at most this many roots.
constexpr int kMaxDriveRoots = 66;

} // namespace

bool IsDiskSpaceLow(const IDrives& drives, const QString& drivePath, std::uint64_t minimum)
{
    if (drives.GetDriveType(drivePath) != DriveType::Fixed)
        return false;
    // This is an equality test, so a drive with the read-only bit plus any other attribute is
    // still checked.
    if (drives.Attributes(drivePath) == FILE_ATTRIBUTE_READONLY)
        return false;
    const std::optional<std::uint64_t> free = drives.FreeBytes(drivePath);
    if (!free) {
        Trace(QStringLiteral("IsDiskSpaceLow: free space of %1 unknown").arg(drivePath));
        // Unknown free space counts as enough, so the folder is not moved because of it.
        return false;
    }
    return *free < minimum;
}

QString GetDownloadDir(const IDrives& drives, const std::function<void()>& reportLowSpace)
{
    const TAppFrame frame;
    return GuardedValue(QStringLiteral("Choosing the download folder"), frame.ExeDir, [&] {
        QString folder;
        frame.GetSpecialFolder(0, folder);
        // Adding the separator stops the subfolder from being joined onto the last folder name.
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        folder += QStringLiteral("Norvik/TMKDownloader/");

        const QString drive = drives.DriveOf(folder);
        if (IsDiskSpaceLow(drives, drive, kDownloadDirMinFree)) {
            const QStringList roots = drives.LogicalDriveRoots();
            for (int i = 0; i < roots.size() && i < kMaxDriveRoots; ++i) {
                const QString& root = roots[i];
                // An empty root ends the search, just as reaching the end of the list would.
                if (root.isEmpty())
                    break;
                if (!IsDiskSpaceLow(drives, root, kDownloadDirMinFree)) {
                    // The rest of the path stays: "/var/lib/..." on "/" becomes "<root>var/lib/...".
                    const QString oldRoot = DriveRoot(drive);
                    // Only the first occurrence of the old root is replaced, ignoring case; if it
                    // is not found, the folder keeps its drive and the check below still finds it
                    // low.
                    const qsizetype at = folder.indexOf(oldRoot, 0, Qt::CaseInsensitive);
                    if (at >= 0)
                        folder.replace(at, oldRoot.size(), root);
                    break;
                }
            }
        }

        // Checked again on the possibly moved folder: low here means no root had room, so the
        // callback runs and the folder is returned without being created.
        if (IsDiskSpaceLow(drives, drives.DriveOf(folder), kDownloadDirMinFree)) {
            if (reportLowSpace)
                reportLowSpace();
            return folder;
        }
        // The folder and its parents are created only when missing; if that fails, the program's
        // folder is used.
        if (!QDir(folder).exists() && !QDir().mkpath(folder))
            return frame.ExeDir;
        return folder;
    });
}
