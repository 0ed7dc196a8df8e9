#pragma once
#include <QString>

// The host product's settings file: the user's application data folder +
// "Norvik/Tidemark V6/Main.Ini" (matched without regard to case). Only read, never written.
QString HostSettingsPath();

// True when the host enables a proxy ([Auto Update] EnableProxy other than 0); the four outputs are
// then its Host, Port, UserName and Password, otherwise empty.
bool ReadProxySettings(QString& host, QString& port, QString& userName, QString& password);

// The host's current language name ([Main] Language), "English" by default.
void ReadHostLanguage(QString& name);
