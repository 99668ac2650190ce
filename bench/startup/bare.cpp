// The yardstick for the client's start-up: a bare Qt Widgets main window
// with a label, shown and left running until it is ended. With the argument
// "raster" its window is a pure raster window, as the client's are (Qt's
// default window can take an OpenGL view, and loads the OpenGL stack to be
// able to).
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "raster") == 0)
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.setCentralWidget(new QLabel(QStringLiteral("A bare Qt Widgets window"), &window));
    window.resize(640, 440);
    window.show();
    return app.exec();
}
