#pragma once
// What the two programs do differently, in one place. Both run the same sequence
// (TfrmDownloader) over the same engine, services and window; the sequence asks its policy
// wherever the programs part ways. main.cpp of each program picks its policy.
#include "DownloaderView.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

struct TProgramPolicy {
    // The program's name in notices on standard error.
    QString programName;
    // The class the form's window registers on the host bus under.
    QString windowClass;
    // The window's name and design-time texts, before the language file translates them.
    TWindowDesign design;

    // Defaults of the message texts that differ between the programs.
    QString tipDownloading;  // M_TipDownLoading
    QString tips;            // M_Tips
    QString areSure;         // M_AreSure
    QString applicationTitle; // before the language is loaded

    // NorvikDownloader: "/Show", "/Config=", "/Lang=", "/Product=" and names, the product list
    // FreeWare.dat in the download folder (or fetched first), download reports, the system
    // drive check, boxes only with "/Show", the install-anyway rule for a trusted image.
    // FixpointDownloader: names and a last "FixpointHandle=", Update/Freeware.ini beside the
    // program, the product list report, boxes always, the host told of the run's end.
    bool hasOptions = true;
    bool fixpointHandle = false;
    bool listInProgramFolder = false;
    bool downloadReports = true;
    bool productListReport = false;
    bool systemDriveCheck = true;
    bool diskFullBox = false;      // "M_DiskIsFull" when no drive has room (else a report)
    bool alwaysShowBoxes = false;
    bool installAnyway = true;
    bool hostRunMessages = false;  // wParam -1 at the end, on cancel and on code 2; lParam 0 before a proxy retry
    bool hideCancelWhenInstalling = false;
    bool tempFolderBalloon = false; // started from the temporary folder: the host's own download
    bool logSteps = false;         // the extra lines in Downloader.log
    bool scanLanguageFolderAtStart = false; // "Language" beside the program, else the program's folder
    // 0: no limit.
    std::uint32_t installWaitLimitMs = 0;

    // The host's settings: the configured proxy and the language name.
    std::function<bool(QString& host, QString& port, QString& user, QString& password)> readProxySettings;
    std::function<void(QString& name)> readHostLanguage;
};

TProgramPolicy NorvikPolicy();
TProgramPolicy FixpointPolicy();

// FixpointDownloader's command line: every argument is a product name except a last one that
// contains "FixpointHandle=" (this case), whose rest is the host window's handle in decimal (its
// low 32 bits; 0 when it is not a number). Answers whether the last argument held the handle.
bool ParseFixpointCommandLine(const QStringList& arguments, QStringList& products, std::uint32_t& handle,
                              QString* handleText = nullptr);
