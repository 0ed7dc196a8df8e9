#pragma once
#include <QString>

// The folders the programs work in: the user's and the shared application data folders
// (no trailing "/") and the program's own folder (with a trailing "/").
class TAppFrame {
public:
    TAppFrame();

    // Index 0..12 of the shared shell folders (0 is the shared application data folder).
    // An index outside the table leaves `folder` untouched.
    void GetSpecialFolder(int index, QString& folder) const;

    QString AppDataDir;
    QString CommonAppDataDir;
    QString ExeDir;
};
