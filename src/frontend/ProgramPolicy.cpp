/*
 * Supplies the two program policies with their texts, start-up orders, list sources and
 * host-setting readers, and parses the Fixpoint command line. Each constructor fills its
 * TProgramTexts once, and Texts() hands that out by reference. The other methods are const: they
 * either build a fresh value on each call or return a function-local static. Both ParseCommandLine
 * overrides put the raw arguments into FArguments before parsing. NorvikPolicy passes parsing and
 * setting reads to the free functions of the same names; FixpointPolicy uses
 * ParseFixpointCommandLine and its own readers.
 */
#include "ProgramPolicy.h"

#include "HostSettings.h"
#include "ListIntegrity.h"
#include "common/AppFrame.h"

#include <algorithm>

NorvikPolicy::NorvikPolicy()
{
    m_texts.programName = QStringLiteral("NorvikDownloader");
    m_texts.windowClass = QStringLiteral("TfrmDownloader");
    // NorvikPolicy keeps TWindowDesign's default field values, while FixpointPolicy overrides
    // several of them.
    m_texts.design = TWindowDesign{};
    m_texts.tipDownloading = QStringLiteral("Downloading");
    m_texts.tips = QStringLiteral("Downloading is in process. Double click the icon to view details.");
    m_texts.clickTips = QStringLiteral("Downloading is in process. Click the icon to view details.");
    m_texts.areSure = QStringLiteral("Are you sure you want to exit Downloader?");
    m_texts.applicationTitle = QStringLiteral("Norvik Downloader");
}

TCommandLine NorvikPolicy::ParseCommandLine(const QStringList& arguments) const
{
    TCommandLine options;
    // FArguments is set first, and the leading :: calls the global ParseCommandLine, not this
    // member of the same name, to fill the rest.
    options.FArguments = arguments;
    ::ParseCommandLine(arguments, options);
    return options;
}

const std::vector<TStartStep>& NorvikPolicy::StartSteps() const
{
    // The function-local static is built once, on the first call, and the returned reference stays
    // valid for the program's life. This order checks the system drive before the language the
    // command line names is loaded.
    static const std::vector<TStartStep> steps{TStartStep::ReadCommandLine, TStartStep::ShowOrHide,
                                               TStartStep::CheckSystemDrive, TStartStep::LoadNamedLanguage};
    return steps;
}

TListSource NorvikPolicy::ListSource(const QString& downloadDir) const
{
    // The file name is appended with no separator, so downloadDir must end in one: "C:/dl/" gives
    // "C:/dl/FreeWare.dat". false picks this program's key settings, and true turns on the
    // extended keys.
    return {downloadDir + QStringLiteral("FreeWare.dat"), ListKeyHostSettings(false), true};
}

bool NorvikPolicy::ReadProxySettings(QString& host, QString& port, QString& user, QString& password) const
{
    // The leading :: reaches the free function; calling ReadProxySettings unqualified would pick
    // this override and recurse.
    return ::ReadProxySettings(host, port, user, password);
}

QString NorvikPolicy::ReadHostLanguage() const
{
    // The free function fills name through its reference; its result is discarded and the name is
    // returned as it stands.
    QString name;
    ::ReadHostLanguage(name);
    return name;
}

FixpointPolicy::FixpointPolicy(std::uint32_t installWaitLimitMs) : m_installWaitLimitMs(installWaitLimitMs)
{
    m_texts.programName = QStringLiteral("FixpointDownloader");
    m_texts.windowClass = QStringLiteral("TfrmFixpoint");
    m_texts.design.formName = QStringLiteral("frmFixpoint");
    m_texts.design.formCaption = QStringLiteral("Fixpoint Fixing");
    m_texts.design.captionLabel = QStringLiteral("Tidemark");
    m_texts.design.captionLabelWidth = 182;
    m_texts.design.downloadingLabel = QStringLiteral("Downloading: Sortwell");
    m_texts.tipDownloading = QStringLiteral("Fixing");
    m_texts.tips = QStringLiteral("Fixing is in process. Double click the icon to view details.");
    m_texts.clickTips = QStringLiteral("Fixing is in process. Click the icon to view details.");
    m_texts.areSure = QStringLiteral("Are you sure you want to exit Fixpoint Downloader?");
    m_texts.applicationTitle = QStringLiteral("Tidemark");
}

TCommandLine FixpointPolicy::ParseCommandLine(const QStringList& arguments) const
{
    TCommandLine options;
    options.FArguments = arguments;
    // Products, handle and the raw text after the key are written straight into the options;
    // FHasHandle records whether the last argument carried the key.
    options.FHasHandle = ParseFixpointCommandLine(arguments, options.FProducts, options.FFixpointHandle, &options.FHandleText);
    return options;
}

const std::vector<TStartStep>& FixpointPolicy::StartSteps() const
{
    static const std::vector<TStartStep> steps{TStartStep::LoadHostLanguage, TStartStep::ReadCommandLine,
                                               TStartStep::ShowOrHide};
    return steps;
}

TListSource FixpointPolicy::ListSource(const QString&) const
{
    // The download folder is ignored. The list comes from Update/Freeware.ini under the
    // executable's folder, read from a TAppFrame made on the spot; true picks this program's key
    // settings and false turns the extended keys off.
    return {TAppFrame().ExeDir + QStringLiteral("Update/Freeware.ini"), ListKeyHostSettings(true), false};
}

bool FixpointPolicy::ReadProxySettings(QString& host, QString& port, QString& user, QString& password) const
{
    return ReadV7ProxySettings(host, port, user, password);
}

QString FixpointPolicy::ReadHostLanguage() const
{
    QString name;
    ReadSortwellLanguage(name);
    return name;
}

bool ParseFixpointCommandLine(const QStringList& arguments, QStringList& products, std::uint32_t& handle,
                              QString* handleText)
{
    static const QString kHandle = QStringLiteral("FixpointHandle=");
    products.clear();
    handle = 0;
    // Only the last argument is tested, and only for containing the key anywhere, so
    // "xFixpointHandle=5" also counts as a handle argument. An empty list has none.
    const bool hasHandle = !arguments.isEmpty() && arguments.last().contains(kHandle, Qt::CaseSensitive);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // When a handle is present, the last argument is left out: {"A","B","FixpointHandle=42"}
        // gives products A and B.
        if (hasHandle && i == arguments.size() - 1)
            break;
        products << arguments[i];
    }
    // Without a handle, every argument is a product and the handle stays at the 0 set above.
    if (!hasHandle)
        return false;
    QString rest = arguments.last();
    // Every occurrence of the key is removed, in any case, leaving any text before it and after
    // it.
    rest.remove(kHandle, Qt::CaseInsensitive);
    // A window handle is a number from 1 to 4294967295 in decimal; anything else (a sign, a larger
    // number, text) names no window, and the messages go to the host's main window.
    const QString digits = rest.trimmed();
    bool ok = !digits.isEmpty()
        && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    // toULongLong only ever sees pure digits, so no sign or inner space reaches it. An overflow
    // past 64 bits clears ok.
    const qulonglong value = ok ? digits.toULongLong(&ok) : 0;
    // "42" gives 42, while "4294967296" parses but exceeds 0xFFFFFFFF and so gives 0, as does "0"
    // itself.
    handle = ok && value <= 0xFFFFFFFFull ? std::uint32_t(value) : 0;
    // The text after the key is passed back untrimmed and unchecked, even when it gave no handle.
    if (handleText)
        *handleText = rest;
    return true;
}
