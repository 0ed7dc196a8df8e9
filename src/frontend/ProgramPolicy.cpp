#include "ProgramPolicy.h"

#include "HostSettings.h"

TProgramPolicy NorvikPolicy()
{
    TProgramPolicy p;
    p.programName = QStringLiteral("NorvikDownloader");
    p.windowClass = QStringLiteral("TfrmDownloader");
    p.design = TWindowDesign{};
    p.tipDownloading = QStringLiteral("Downloading");
    p.tips = QStringLiteral("Downloading is in process. Double click the icon to view details.");
    p.areSure = QStringLiteral("Are you sure you want to exit Downloader?");
    p.applicationTitle = QStringLiteral("Norvik Downloader");
    p.readProxySettings = ReadProxySettings;
    p.readHostLanguage = ReadHostLanguage;
    return p;
}

TProgramPolicy FixpointPolicy()
{
    TProgramPolicy p;
    p.programName = QStringLiteral("FixpointDownloader");
    p.windowClass = QStringLiteral("TfrmFixpoint");
    p.design.formName = QStringLiteral("frmFixpoint");
    p.design.formCaption = QStringLiteral("Fixpoint Fixing");
    p.design.captionLabel = QStringLiteral("Tidemark");
    p.design.captionLabelWidth = 182;
    p.design.downloadingLabel = QStringLiteral("Downloading: Sortwell");
    p.tipDownloading = QStringLiteral("Fixing");
    p.tips = QStringLiteral("Fixing is in process. Double click the icon to view details.");
    p.areSure = QStringLiteral("Are you sure you want to exit Fixpoint Downloader?");
    p.applicationTitle = QStringLiteral("Tidemark");
    p.hasOptions = false;
    p.fixpointHandle = true;
    p.listInProgramFolder = true;
    p.downloadReports = false;
    p.productListReport = true;
    p.systemDriveCheck = false;
    p.diskFullBox = true;
    p.alwaysShowBoxes = true;
    p.installAnyway = false;
    p.hostRunMessages = true;
    p.hideCancelWhenInstalling = true;
    p.tempFolderBalloon = true;
    p.logSteps = true;
    p.scanLanguageFolderAtStart = true;
    p.installWaitLimitMs = 600000;
    p.readProxySettings = ReadV7ProxySettings;
    p.readHostLanguage = ReadSortwellLanguage;
    return p;
}

bool ParseFixpointCommandLine(const QStringList& arguments, QStringList& products, std::uint32_t& handle,
                              QString* handleText)
{
    static const QString kHandle = QStringLiteral("FixpointHandle=");
    products.clear();
    handle = 0;
    const bool hasHandle = !arguments.isEmpty() && arguments.last().contains(kHandle, Qt::CaseSensitive);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (hasHandle && i == arguments.size() - 1)
            break;
        products << arguments[i];
    }
    if (!hasHandle)
        return false;
    QString rest = arguments.last();
    rest.remove(kHandle, Qt::CaseInsensitive);
    bool ok = false;
    const qint64 value = rest.trimmed().toLongLong(&ok);
    handle = ok ? std::uint32_t(quint64(value) & 0xFFFFFFFFu) : 0;
    if (handleText)
        *handleText = rest;
    return true;
}
