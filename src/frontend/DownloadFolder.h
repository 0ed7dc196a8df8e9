#pragma once
#include "platform/Drives.h"

#include <QString>
#include <cstdint>
#include <functional>

constexpr std::uint64_t kDownloadDirMinFree = 52428800;  // 50 MiB
constexpr std::uint64_t kSystemDriveMinFree = 104857600; // 100 MiB

// True exactly when the drive is a fixed disk, its attribute word is not the read-only bit alone,
// and the bytes free to the user are below `minimum`. Other drives always count as having room;
// so does a drive whose free space cannot be read (traced).
bool IsDiskSpaceLow(const IDrives& drives, const QString& drivePath, std::uint64_t minimum);

// The download folder: the shared application data folder + "Norvik/TMKDownloader/", moved to the
// first drive of the drive list that is not low on space when its own drive has less than 50 MiB.
// When no drive has room, `reportLowSpace` is called once and the folder is returned uncreated;
// otherwise it is created. Any failure gives the program's own folder.
QString GetDownloadDir(const IDrives& drives, const std::function<void()>& reportLowSpace);
