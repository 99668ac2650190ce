// The yardstick for the client's start-up: a bare Qt Widgets main window
// with a label, shown and left running until it is ended.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.setCentralWidget(new QLabel(QStringLiteral("A bare Qt Widgets window"), &window));
    window.resize(640, 440);
    window.show();
    return app.exec();
}
