#pragma once
// Windows-style file attribute words, derived from what a POSIX file system knows:
// read-only = the owner may not write; hidden = the name begins with "."; a directory that is
// a symbolic link carries the reparse-point bit so walkers never descend through it.
#include <QString>
#include <cstdint>

constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr std::uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr std::uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// INVALID_FILE_ATTRIBUTES when the path does not exist. A symbolic link is described by itself
// (never by its target).
std::uint32_t GetFileAttributes(const QString& path);

// Makes the file "normal": gives the owner write permission back. False when it fails.
bool SetFileAttributesNormal(const QString& path);
