#pragma once
// Asks an HTTP proxy for a tunnel (CONNECT) to one host and port before a transfer hands the
// proxy to the network manager, and tells whether the proxy opens it for these credentials.
//
// The manager answers an NTLM challenge on a tunnel by starting the handshake again on every
// refusal, without end and without telling its owner; a wrong password or a challenge it
// cannot decode then turns into thousands of CONNECT requests a second until the stall limit.
// The check does the handshake once itself and so learns the refusal in three exchanges.
// Proxies that ask for another scheme are left to the manager, which gives up on those.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QTcpSocket;

class TTunnelCheck : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Open,      // the proxy opened the tunnel (it was closed again at once)
        Refused,   // the proxy asks for NTLM and refused, or its challenge cannot be answered
        Undecided, // anything else: another scheme, another status, no answer in time
    };

    struct Settings {
        QString proxyHost;
        quint16 proxyPort = 0;
        QString targetHost;
        quint16 targetPort = 443;
        QString user; // "DOMAIN\user" names the domain
        QString password;
        int deadlineMs = 10000;
    };

    explicit TTunnelCheck(Settings settings, QObject* parent = nullptr);
    ~TTunnelCheck() override;

    // Called once, on a later turn of the event loop than Start; `detail` says what the proxy
    // did, for the log. The owner may not free the check inside it (deleteLater is fine).
    std::function<void(Outcome, const QString& detail)> OnDone;

    void Start();
    // Ends the check without calling OnDone.
    void Cancel();

private:
    enum class Step { Plain, Negotiate, Authenticate };
    void Connect();
    void SendConnect(const QByteArray& authorization);
    void ReadAnswer();
    void Answered(int status, const QList<QByteArray>& challenges, bool willClose);
    void Done(Outcome outcome, const QString& detail);

    Settings m_settings;
    std::unique_ptr<QTcpSocket> m_socket;
    QTimer m_deadline;
    QByteArray m_buffer;
    qint64 m_bodyLeft = -1;          // bytes of the answer's body still to skip (-1: reading its head)
    int m_status = 0;
    QList<QByteArray> m_challenges;  // the Proxy-Authenticate values of the answer being read
    bool m_willClose = false;
    Step m_step = Step::Plain;
    QByteArray m_pending;            // the authorization to send once connected again
    bool m_finished = false;
    bool m_cancelled = false;
};
