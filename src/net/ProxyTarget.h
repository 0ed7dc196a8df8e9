#pragma once
// The proxy a session's host and port texts name. The host settings have no field for the kind
// of proxy, so the host text carries it: "socks5://name" (or "socks5h://name") names a SOCKS5
// proxy; a bare name, or "http://name", an HTTP proxy, which asks for Basic or NTLM as it likes.
// A port written into the host text ("name:3128") counts only when the port text is empty.
#include <QString>

class TProxyTarget {
public:
    enum class Kind { None, Http, Socks5 };

    static TProxyTarget FromSettings(const QString& HostText, const QString& PortText);

    Kind kind = Kind::None; // None when the host text names no host
    QString Host;
    QString Port;
};
