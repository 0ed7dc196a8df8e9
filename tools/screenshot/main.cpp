// Saves what the X display shows as a PNG: screenshot FILE.png [X Y W H [ZOOM]]
// The demonstration uses it to show the window mid-download. With a rectangle (in the screen's
// pixels) it saves only that part; ZOOM enlarges it that many times, each pixel a square of its
// own, so a reader can see single pixels.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

namespace {

bool ParseInts(char** args, int count, int* out)
{
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        out[i] = QByteArray(args[i]).toInt(&ok);
        if (!ok || out[i] < (i < 2 ? 0 : 1))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: screenshot FILE.png [X Y W H [ZOOM]]\n");
        return 2;
    }
    int numbers[5] = {0, 0, -1, -1, 1};
    if (argc > 2 && !ParseInts(argv + 2, argc - 2, numbers)) {
        std::fprintf(stderr, "screenshot: X and Y must be whole numbers from 0, W, H and ZOOM from 1\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "screenshot: no screen\n");
        return 1;
    }
    // Window 0 is the whole screen on X11. Qt takes the rectangle in its own (logical) pixels.
    const qreal ratio = screen->devicePixelRatio();
    QPixmap shot = screen->grabWindow(0, qRound(numbers[0] / ratio), qRound(numbers[1] / ratio),
                                      numbers[2] < 0 ? -1 : qRound(numbers[2] / ratio),
                                      numbers[3] < 0 ? -1 : qRound(numbers[3] / ratio));
    if (!shot.isNull() && numbers[4] > 1)
        shot = shot.scaled(shot.size() * numbers[4], Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "screenshot: could not grab or save the screen\n");
        return 1;
    }
    return 0;
}
