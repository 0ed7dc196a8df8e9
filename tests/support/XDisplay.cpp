#include "XDisplay.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

namespace {

constexpr int StartLimitMs = 10000;
constexpr int StopLimitMs = 3000;

// Arguments and environment kept alive as C strings for exec.
struct ExecImage {
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
    std::vector<char*> envp;

    ExecImage(const QString& program, const QStringList& args, const QString& display)
    {
        storage.push_back(program.toLocal8Bit());
        for (const QString& a : args)
            storage.push_back(a.toLocal8Bit());
        const size_t argc = storage.size();
        // The tools whose output is parsed print window names in the locale's character set:
        // without a UTF-8 locale (no LANG, as under cron, env -i or a bare container) xwininfo
        // writes a conversion failure instead of each name. They all run under C.UTF-8.
        const auto replaced = [](const char* entry) {
            for (const char* name : {"DISPLAY=", "LC_ALL=", "LC_CTYPE=", "LANG="}) {
                if (qstrncmp(entry, name, qstrlen(name)) == 0)
                    return true;
            }
            return false;
        };
        for (char** e = environ; *e; ++e) {
            if (!replaced(*e))
                storage.emplace_back(*e);
        }
        storage.emplace_back("LC_ALL=C.UTF-8");
        if (!display.isEmpty())
            storage.push_back("DISPLAY=" + display.toLocal8Bit());
        for (size_t i = 0; i < storage.size(); ++i)
            (i < argc ? argv : envp).push_back(storage[i].data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
    }
};

// Starts `image` with `out` (or /dev/null) as standard output and `extraFd` as descriptor 3.
// The child gets SIGTERM when this process dies, so a crashed test leaves no server behind.
pid_t Spawn(ExecImage& image, int out, int extraFd)
{
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::setpgid(0, 0);
        ::dup2(devNull, 0);
        ::dup2(out >= 0 ? out : devNull, 1);
        ::dup2(devNull, 2);
        if (extraFd >= 0)
            ::dup2(extraFd, 3);
        ::execvpe(image.argv[0], image.argv.data(), image.envp.data());
        ::_exit(127);
    }
    if (devNull >= 0)
        ::close(devNull);
    return pid;
}

// Waits up to `limitMs` for the child to end; true when it has (and is reaped).
bool Reap(pid_t pid, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (!Reap(pid, StopLimitMs)) {
        ::kill(pid, SIGKILL);
        Reap(pid, StopLimitMs);
    }
    pid = -1;
}

bool Alive(pid_t pid)
{
    return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0;
}

// Reads from `fd` until end of file, `until` answers true on what was read, or the deadline.
template <typename Pred>
QByteArray ReadFrom(int fd, const QDeadlineTimer& deadline, Pred until)
{
    QByteArray data;
    char buffer[65536];
    while (!until(data)) {
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            break;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, left < 0 ? 1000 : static_cast<int>(std::min<qint64>(left, 1000)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, n);
    }
    return data;
}

struct TreeEntry {
    int indent;
    XDisplay::Window window;
    QString wmClass;
};

QList<TreeEntry> ParseTree(const QByteArray& text)
{
    // "   0x400003 "panel": ("panel" "trayer")  200x24+0+0  +0+0"
    static const char pattern[] =
        R"re(^(\s*)(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((.*)\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)re";
    static const QRegularExpression line(QString::fromLatin1(pattern));
    QList<TreeEntry> entries;
    for (const QByteArray& raw : text.split('\n')) {
        const auto m = line.match(QString::fromUtf8(raw));
        if (!m.hasMatch())
            continue;
        TreeEntry e;
        e.indent = static_cast<int>(m.capturedLength(1));
        e.window.id = m.captured(2).toULong(nullptr, 16);
        e.window.name = m.captured(3);
        e.wmClass = m.captured(4);
        e.window.geometry = QRect(m.captured(7).toInt(), m.captured(8).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
        entries.push_back(e);
    }
    return entries;
}

bool IsTrayPanel(const TreeEntry& e)
{
    return e.window.name == QLatin1String("panel") && e.wmClass.contains(QLatin1String("\"trayer\""));
}

quint32 Big32(const uchar* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
}

int Shift(quint32 mask)
{
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// A true-colour ZPixmap dump of 24 or 32 bits per pixel, as xwd writes for Xvfb's screens.
QImage DecodeXwd(const QByteArray& data)
{
    enum { HeaderSize, Version, Format, Depth, Width, Height, XOffset, ByteOrder, BitmapUnit, BitOrder, BitmapPad,
           BitsPerPixel, BytesPerLine, VisualClass, RedMask, GreenMask, BlueMask, BitsPerRgb, ColormapEntries,
           NColors, Fields };
    if (data.size() < Fields * 4)
        return {};
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    quint32 h[Fields];
    for (int i = 0; i < Fields; ++i)
        h[i] = Big32(bytes + 4 * i);
    const int bpp = static_cast<int>(h[BitsPerPixel]);
    const qint64 start = qint64(h[HeaderSize]) + qint64(h[NColors]) * 12;
    const qint64 stride = h[BytesPerLine];
    const int width = static_cast<int>(h[Width]), height = static_cast<int>(h[Height]);
    if (h[Version] != 7 || h[Format] != 2 || (bpp != 24 && bpp != 32) || width <= 0 || height <= 0
        || start + stride * height > data.size())
        return {};
    const quint32 masks[3] = {h[RedMask], h[GreenMask], h[BlueMask]};
    int shifts[3], maxima[3];
    for (int c = 0; c < 3; ++c) {
        shifts[c] = Shift(masks[c]);
        maxima[c] = static_cast<int>(masks[c] >> shifts[c]);
        if (maxima[c] == 0)
            return {};
    }
    QImage image(width, height, QImage::Format_RGB32);
    const int step = bpp / 8;
    for (int y = 0; y < height; ++y) {
        const uchar* row = bytes + start + stride * y;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const uchar* p = row + x * step;
            quint32 v = 0;
            for (int b = 0; b < step; ++b)
                v |= quint32(p[b]) << (h[ByteOrder] == 0 ? 8 * b : 8 * (step - 1 - b));
            int rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = static_cast<int>(((v & masks[c]) >> shifts[c]) * 255 / maxima[c]);
            out[x] = qRgb(rgb[0], rgb[1], rgb[2]);
        }
    }
    return image;
}

constexpr char XorgDriver[] = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

// xorg-dummy.conf filled in for one screen of `size`, as xorg-dummy-config.sh fills it in; empty
// when the file cannot be read.
QByteArray XorgDummyConfig(QSize size)
{
    QFile file(QStringLiteral(XORG_DUMMY_CONFIG));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.readAll();
    const int w = size.width(), h = size.height();
    const std::pair<const char*, int> values[]
        = {{"@WIDTH@", w},       {"@HEIGHT@", h},     {"@VIDEORAM@", std::max(16384, w * h * 8 / 1024)},
           {"@HSTART@", w + 40}, {"@HEND@", w + 168}, {"@HTOTAL@", w + 256},
           {"@VSTART@", h + 1},  {"@VEND@", h + 5},   {"@VTOTAL@", h + 28}};
    for (const auto& [name, value] : values)
        text.replace(name, QByteArray::number(value));
    return text;
}

using XcbConnection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;
using XcbImage = std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)>;

// The root window's pixels as the server holds them, which is what the screen shows; a null
// image for any layout other than 24 bits in 32, least significant byte first. (xwd -root reads
// each top-level window through its own visual and shows windows of another depth, as Qt's
// message boxes are, black.)
QImage ReadRoot(const QString& display)
{
    int screenNumber = 0;
    XcbConnection connection(xcb_connect(display.toLocal8Bit().constData(), &screenNumber), xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        return {};
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST
        || QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        return {};
    const xcb_screen_t* screen = screens.data;
    int bitsPerPixel = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == screen->root_depth)
            bitsPerPixel = f.data->bits_per_pixel;
    if (screen->root_depth != 24 || bitsPerPixel != 32)
        return {};
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    XcbImage reply(xcb_get_image_reply(connection.get(),
                                       xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                                     static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
                                       nullptr),
                   std::free);
    if (!reply || xcb_get_image_data_length(reply.get()) < width * height * 4)
        return {};
    return QImage(xcb_get_image_data(reply.get()), width, height, width * 4, QImage::Format_RGB32).copy();
}

} // namespace

XDisplay::XDisplay(bool tray, QSize screen, Server server)
{
    const bool xorg = server == Server::XorgDummy;
    const QString program = xorg ? QStringLiteral("Xorg") : QStringLiteral("Xvfb");
    if (!Available(false, server)) {
        m_error = xorg ? QStringLiteral("Xorg or its dummy video driver is not installed")
                       : QStringLiteral("Xvfb is not installed");
        return;
    }
    // The server picks a free display number itself and writes it to descriptor 3 once it
    // accepts connections.
    QStringList args{QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-noreset")};
    if (xorg) {
        // A configuration of its own and an empty snippet folder, so that nothing from the
        // machine's X set-up applies; the log beside them. No virtual terminal is taken.
        const QString dir = m_framebuffer.path();
        QFile config(dir + QStringLiteral("/xorg.conf"));
        const QByteArray text = XorgDummyConfig(screen);
        if (text.isEmpty() || !m_framebuffer.isValid() || !QDir().mkpath(dir + QStringLiteral("/xorg.conf.d"))
            || !config.open(QIODevice::WriteOnly) || config.write(text) != text.size()) {
            m_error = QStringLiteral("no folder for Xorg's configuration");
            return;
        }
        config.close();
        args << QStringLiteral("-config") << config.fileName() << QStringLiteral("-configdir")
             << dir + QStringLiteral("/xorg.conf.d") << QStringLiteral("-logfile") << dir + QStringLiteral("/Xorg.log")
             << QStringLiteral("-novtswitch") << QStringLiteral("-sharevts");
    } else {
        args << QStringLiteral("-screen") << QStringLiteral("0")
             << QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height());
        // The screen's pixels in a file, as the screen shows them (see Grab).
        if (m_framebuffer.isValid())
            args << QStringLiteral("-fbdir") << m_framebuffer.path();
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("no pipe for -displayfd");
        return;
    }
    ExecImage image(program, args, QString());
    m_xvfb = Spawn(image, -1, fds[1]);
    ::close(fds[1]);
    const QByteArray number = ReadFrom(fds[0], QDeadlineTimer(StartLimitMs), [](const QByteArray& d) { return d.contains('\n'); }).trimmed();
    ::close(fds[0]);
    bool ok = false;
    number.toInt(&ok);
    if (m_xvfb <= 0 || !ok) {
        m_error = program + QStringLiteral(" did not report a display number");
        if (xorg) {
            // Its own words on why, from the log's errors.
            QFile log(m_framebuffer.path() + QStringLiteral("/Xorg.log"));
            if (log.open(QIODevice::ReadOnly))
                for (const QByteArray& line : log.readAll().split('\n'))
                    if (line.contains("(EE)") || line.contains("Fatal"))
                        m_error += QLatin1Char('\n') + QString::fromLocal8Bit(line);
        }
        Stop(m_xvfb);
        return;
    }
    m_name = QStringLiteral(":") + QString::fromLatin1(number);
    if (tray && !StartTray())
        m_error = QStringLiteral("trayer did not come up on ") + m_name;
}

XDisplay::~XDisplay()
{
    Stop(m_trayer);
    Stop(m_xvfb);
}

void XDisplay::StopServer()
{
    Stop(m_trayer);
    Stop(m_xvfb);
}

bool XDisplay::Available(bool tray, Server server)
{
    if (server == Server::XorgDummy) {
        if (QStandardPaths::findExecutable(QStringLiteral("Xorg")).isEmpty()
            || !QFileInfo::exists(QLatin1String(XorgDriver)))
            return false;
    } else if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        return false;
    }
    return !tray || !QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty();
}

void XDisplay::Export() const
{
    qputenv("DISPLAY", m_name.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
}

bool XDisplay::StartTray()
{
    if (!IsRunning())
        return false;
    StopTray();
    ExecImage image(QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("left"),
                     QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                     QStringLiteral("200"), QStringLiteral("--heighttype"), QStringLiteral("pixel"),
                     QStringLiteral("--height"), QStringLiteral("24")},
                    m_name);
    m_trayer = Spawn(image, -1, -1);
    QDeadlineTimer deadline(StartLimitMs);
    while (Alive(m_trayer) && !deadline.hasExpired()) {
        if (!TrayGeometry().isEmpty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop(m_trayer);
    return false;
}

void XDisplay::StopTray()
{
    if (m_trayer <= 0)
        return;
    Stop(m_trayer);
    // The server drops the panel once it sees the client gone; a new trayer must not be taken
    // for the old one.
    QDeadlineTimer deadline(StopLimitMs);
    while (!TrayGeometry().isEmpty() && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

QRect XDisplay::TrayGeometry() const
{
    for (const TreeEntry& e : ParseTree(Run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}))) {
        if (IsTrayPanel(e) && IsViewable(e.window.id))
            return e.window.geometry;
    }
    return {};
}

QList<XDisplay::Window> XDisplay::Windows() const
{
    QList<Window> windows;
    for (const TreeEntry& e : ParseTree(Run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})))
        windows.push_back(e.window);
    return windows;
}

QList<XDisplay::Window> XDisplay::TrayIcons() const
{
    const QList<TreeEntry> entries = ParseTree(Run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}));
    QList<Window> icons;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!IsTrayPanel(entries[i]))
            continue;
        // The panel's descendants follow it, indented deeper; the docked clients are the named
        // ones (their sockets have no name).
        for (qsizetype j = i + 1; j < entries.size() && entries[j].indent > entries[i].indent; ++j) {
            if (!entries[j].window.name.isEmpty())
                icons.push_back(entries[j].window);
        }
    }
    return icons;
}

bool XDisplay::IsViewable(unsigned long id) const
{
    const QByteArray info = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)});
    return info.contains("Map State: IsViewable");
}

bool XDisplay::Click(QPoint at, int button, int count) const
{
    const QByteArray done = Run(QStringLiteral("sh"),
                                {QStringLiteral("-c"),
                                 QStringLiteral("xdotool mousemove %1 %2 click --repeat %3 --delay 100 %4 && echo ok")
                                     .arg(at.x())
                                     .arg(at.y())
                                     .arg(count)
                                     .arg(button)});
    return done.startsWith("ok");
}

bool XDisplay::MoveMouse(QPoint at) const
{
    return Run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("xdotool mousemove %1 %2 && echo ok").arg(at.x()).arg(at.y())})
        .startsWith("ok");
}

bool XDisplay::Key(const QString& name) const
{
    return Run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("xdotool key \"$0\" && echo ok"), name}).startsWith("ok");
}

QImage XDisplay::Grab() const
{
    QFile screen(m_framebuffer.path() + QStringLiteral("/Xvfb_screen0"));
    if (m_framebuffer.isValid() && screen.open(QIODevice::ReadOnly)) {
        const QImage image = DecodeXwd(screen.readAll());
        if (!image.isNull())
            return image;
    }
    const QImage root = ReadRoot(m_name);
    if (!root.isNull())
        return root;
    return DecodeXwd(Run(QStringLiteral("xwd"), {QStringLiteral("-root"), QStringLiteral("-silent")}));
}

bool XDisplay::Screenshot(const QString& pngPath) const
{
    const QImage image = Grab();
    return !image.isNull() && image.save(pngPath, "PNG");
}

QByteArray XDisplay::Run(const QString& program, const QStringList& args, int limitMs) const
{
    if (!IsRunning())
        return {};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    ExecImage image(program, args, m_name);
    pid_t pid = Spawn(image, fds[1], -1);
    ::close(fds[1]);
    QDeadlineTimer deadline(limitMs);
    const QByteArray out = ReadFrom(fds[0], deadline, [](const QByteArray&) { return false; });
    ::close(fds[0]);
    if (pid <= 0)
        return {};
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 || deadline.hasExpired()) {
            Stop(pid);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : QByteArray();
}
