/*
 * Answers, before Qt starts, whether a display can be reached: a Wayland socket is tried first,
 * then an X server through libxcb loaded at run time. ChooseWindowPlatform switches the process to
 * offscreen when neither answers, unless the environment names another platform.
 */
#include "DisplayProbe.h"

#include <QByteArray>

#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// libxcb is what Qt's X11 platform opens its display with; asking it the same question gives
// the same answer, authorisation included. Loaded at run time so nothing links against it.
bool XServerAnswers(const QByteArray& display)
{
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb)
        return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    bool answers = false;
    if (connect && hasError && disconnect) {
        // xcb_connect can return a connection in an error state, so the error check decides the
        // answer; the connection is disconnected either way.
        void* connection = connect(display.constData(), nullptr);
        if (connection) {
            answers = hasError(connection) == 0;
            disconnect(connection);
        }
    }
    dlclose(xcb);
    return answers;
}

bool WaylandAnswers(const QByteArray& name)
{
    QByteArray path = name;
    if (!path.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        // A relative name such as wayland-0 becomes $XDG_RUNTIME_DIR/wayland-0; without a runtime
        // directory nothing is tried.
        path = runtime + '/' + name;
    }
    sockaddr_un address{};
    // Room must remain for the terminating null, which the zeroed address already holds.
    if (std::size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answers;
}

} // namespace

bool DisplayReachable()
{
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    if (!wayland.isEmpty() && WaylandAnswers(wayland))
        return true;
    const QByteArray x = qgetenv("DISPLAY");
    return !x.isEmpty() && XServerAnswers(x);
}

bool ChooseWindowPlatform()
{
    const QByteArray asked = qgetenv("QT_QPA_PLATFORM");
    // A platform such as eglfs is taken as given without probing; an asked xcb or wayland is still
    // probed and replaced by offscreen when nothing answers.
    if (!asked.isEmpty() && !asked.startsWith("xcb") && !asked.startsWith("wayland"))
        return asked != "offscreen" && asked != "minimal"; // the caller's explicit choice
    if (DisplayReachable())
        return true;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return false;
}
