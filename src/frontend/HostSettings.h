#pragma once
#include <QString>

// The host product's settings file: the user's application data folder +
// "Norvik/Tidemark V6/Main.Ini" (matched without regard to case). Only read, never written.
QString HostSettingsPath();

// True when the host enables a proxy ([Auto Update] EnableProxy other than 0); the four outputs are
// then its Host, Port, UserName and Password, otherwise empty.
bool ReadProxySettings(QString& host, QString& port, QString& userName, QString& password);

// The second program's host settings file: application data + "Norvik/Tidemark V7/Main.Ini".
QString HostV7SettingsPath();

// The proxy the V7 host configures, by [Auto Update] ProxyMethod: 2 its Host, Port, UserName and
// Password; 1 the system proxy's host and port, without credentials; any other value, or no
// file, all four empty. True for 1 and 2. A Host written "socks5://name" names a SOCKS5 proxy,
// in both settings files; otherwise the proxy is an HTTP one (Basic or NTLM, as it asks).
bool ReadV7ProxySettings(QString& host, QString& port, QString& userName, QString& password);

// The host's current language name ([Main] Language), "English" by default.
void ReadHostLanguage(QString& name);

// The second program's language: the Sortwell settings, application data +
// "Norvik/Sortwell 2/config.ini", [setting] Language, "English" by default.
void ReadSortwellLanguage(QString& name);
