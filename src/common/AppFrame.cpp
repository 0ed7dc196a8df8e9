/*
 * Fills the user, shared and program folder paths once at construction, and maps a small index
 * onto a fixed table of shared shell folders.
 */
#include "AppFrame.h"

#include "platform/SpecialFolders.h"

namespace {

constexpr int kSpecialFolders[] = {
    CSIDL_COMMON_APPDATA,   CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_PROGRAMS,
    CSIDL_COMMON_STARTMENU, CSIDL_COMMON_FAVORITES,        CSIDL_COMMON_PROGRAMS,
    CSIDL_COMMON_STARTUP,   CSIDL_COMMON_TEMPLATES,        CSIDL_COMMON_DOCUMENTS,
    CSIDL_COMMON_ADMINTOOLS, CSIDL_COMMON_MUSIC,           CSIDL_COMMON_PICTURES,
    CSIDL_COMMON_VIDEO,
};

} // namespace

TAppFrame::TAppFrame()
    : AppDataDir(ShellFolderPath(CSIDL_APPDATA))
    , CommonAppDataDir(ShellFolderPath(CSIDL_COMMON_APPDATA))
    , ExeDir(ProgramDir())
{
}

void TAppFrame::GetSpecialFolder(int index, QString& folder) const
{
    if (index < 0 || index >= int(std::size(kSpecialFolders)))
        return;
    // Longer paths are cut to their first 260 characters.
    folder = ShellFolderPath(kSpecialFolders[index]).left(260);
}
