#pragma once
// Where the shell's special folders live on Linux. The folders are never created here.
//
// Environment overrides (tests and demonstrations use them so no real system folder is touched):
//   NORVIK_APPDATA          the user's application data folder
//   NORVIK_COMMON_APPDATA   the application data folder shared by all users
//   NORVIK_COMMON_ROOT      every other shared folder becomes a sub-folder of this one
#include <QString>

// Shell folder identifiers the programs ask for.
constexpr int CSIDL_APPDATA = 0x1A;
constexpr int CSIDL_COMMON_STARTMENU = 0x16;
constexpr int CSIDL_COMMON_PROGRAMS = 0x17;
constexpr int CSIDL_COMMON_STARTUP = 0x18;
constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x19;
constexpr int CSIDL_COMMON_FAVORITES = 0x1F;
constexpr int CSIDL_COMMON_APPDATA = 0x23;
constexpr int CSIDL_COMMON_TEMPLATES = 0x2D;
constexpr int CSIDL_COMMON_DOCUMENTS = 0x2E;
constexpr int CSIDL_COMMON_ADMINTOOLS = 0x2F;
constexpr int CSIDL_COMMON_MUSIC = 0x35;
constexpr int CSIDL_COMMON_PICTURES = 0x36;
constexpr int CSIDL_COMMON_VIDEO = 0x37;

// The folder's path without a trailing "/", or an empty text for an unknown identifier.
QString ShellFolderPath(int csidl);

// The folder of the running program file, with a trailing "/".
QString ProgramDir();
