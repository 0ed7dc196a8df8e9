#pragma once
// The system's HTTP proxy, as the download session asks for it.
#include <QString>

// The proxy text of the environment (http_proxy, then HTTP_PROXY) as "host:port", or empty when
// none is set. A URL form ("http://user:pw@host:port/") is reduced to host and port.
QString ReadSystemProxyText();

// Picks the proxy for one protocol out of a proxy text: either "host:port", or entries
// "protocol=host:port" separated by ";" (the protocol name matched exactly, case-sensitive).
// Without an answer the host is empty and the port "0".
void PickProxyForProtocol(const QString& text, const QString& Protocol, QString& Host, QString& Port);

// Both steps together: the system proxy for `Protocol`. A SOCKS5 proxy of the environment
// ("socks5://host:port") comes back as Host "socks5://host", the form TProxyTarget reads.
void GetSystemProxy(const QString& Protocol, QString& Host, QString& Port);
