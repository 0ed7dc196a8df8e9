#pragma once
// The system's HTTP proxy, as the download session asks for it.
#include <QString>

// The environment's proxy for a request of `url` as Qt's own proxy support reads it (http_proxy,
// https_proxy, all_proxy, no_proxy; IPv6 hosts in brackets), as "host:port", or empty when the
// request goes direct. An IPv6 host keeps its brackets ("[::1]:3128").
QString ReadSystemProxyText(const QString& url = QString());

// Picks the proxy for one protocol out of a proxy text: either "host:port", or entries
// "protocol=host:port" separated by ";" (the protocol name matched exactly, case-sensitive).
// Without an answer the host is empty and the port "0".
void PickProxyForProtocol(const QString& text, const QString& Protocol, QString& Host, QString& Port);

// The system proxy for a request of `url` (a URL-less query when empty: no_proxy then never
// applies). A SOCKS5 proxy ("socks5://host:port" in the environment) comes back as Host
// "socks5://host", the form TProxyTarget reads; an IPv6 host comes back in brackets. Without a
// proxy the host is empty and the port "0".
void GetSystemProxy(const QString& Protocol, QString& Host, QString& Port, const QString& url = QString());
