#pragma once
// A private X display for window tests: Xvfb on a free display number, trayer as its
// notification area when asked for, and the few things a test does to a real display (find a
// window, click, take a picture). Everything started here is stopped by the destructor, and
// every wait is bounded.
//
// It needs no QCoreApplication, so a test's main can start it before the QApplication and point
// the xcb platform at it:
//
//     XDisplay display;                      // Xvfb (and trayer)
//     if (display.IsRunning()) display.Export();   // DISPLAY=:N, QT_QPA_PLATFORM=xcb
//     QApplication app(argc, argv);
//
// The tools used: Xvfb, trayer, xwininfo (x11-utils), xdotool, xwd (x11-apps) where the screen
// cannot be read otherwise. In place of Xvfb it can start a real X server, Xorg with the dummy video
// driver (xserver-xorg-core, xserver-xorg-video-dummy), which draws into memory as a graphics
// card would and needs no screen.
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

class XDisplay {
public:
    struct Window {
        unsigned long id = 0;
        QString name;  // WM_NAME; empty when the window has none
        QRect geometry; // on the root window
    };

    enum class Server {
        Xvfb,
        XorgDummy, // Xorg with the dummy video driver and no input devices (xdotool still types)
    };

    // Starts the X server with one screen of `screen` pixels and, when `tray`, trayer along the
    // top edge. IsRunning() and Error() tell how it went.
    explicit XDisplay(bool tray = true, QSize screen = QSize(800, 600), Server server = Server::Xvfb);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // Xvfb (and, when `tray`, trayer) can be found on the PATH. Tests skip only when this is
    // false.
    static bool Available(bool tray = true, Server server = Server::Xvfb);

    bool IsRunning() const { return m_xvfb > 0; }
    // Ends the X server (and trayer) now, as a display that goes away mid-session.
    void StopServer();
    QString Error() const { return m_error; }
    // ":N".
    QString Name() const { return m_name; }
    // Sets DISPLAY to this display and QT_QPA_PLATFORM to xcb in this process's environment.
    void Export() const;

    // Starts trayer and waits until its panel is up; true when it is. Waits for an earlier
    // trayer to end first.
    bool StartTray();
    // Ends trayer and waits for it.
    void StopTray();
    bool TrayRunning() const { return m_trayer > 0; }
    // The panel's rectangle; empty while trayer is not up.
    QRect TrayGeometry() const;

    // Every window on the display, parents before their children.
    QList<Window> Windows() const;
    // The client windows docked in trayer's panel now (named after their programs).
    QList<Window> TrayIcons() const;
    // Whether the window is mapped and all its ancestors too.
    bool IsViewable(unsigned long id) const;

    // Moves the pointer to `at` (root coordinates) and clicks `count` times with `button`
    // (1 left, 2 middle, 3 right), the clicks close enough to make a double click.
    bool Click(QPoint at, int button = 1, int count = 1) const;
    bool MoveMouse(QPoint at) const;
    // Presses a key by its X name ("Escape", "Return").
    bool Key(const QString& name) const;

    // The whole screen, or a null image when the picture could not be taken. On Xvfb read from
    // the framebuffer it keeps in a file: xwd -root on Xvfb returns black where a Qt dialog lies
    // over its parent window, although the framebuffer holds the dialog's pixels.
    QImage Grab() const;
    bool Screenshot(const QString& pngPath) const;

    // Runs an X tool on this display; its standard output, or an empty array when it fails or
    // runs past `limitMs` (then it is killed).
    QByteArray Run(const QString& program, const QStringList& args, int limitMs = 10000) const;

private:
    QString m_name;
    QString m_error;
    // Xvfb's framebuffer file; Xorg's configuration and log.
    QTemporaryDir m_framebuffer;
    pid_t m_xvfb = -1;
    pid_t m_trayer = -1;
};
