#include <QApplication>

int main(int argc, char** argv)
{
    // Started without arguments there is nothing to do: end before anything is created.
    if (argc < 2)
        return 0;
    QApplication app(argc, argv);
    return 0;
}
