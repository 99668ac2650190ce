// Child process of the crash test: saves the store at argv[1] over and over,
// one generation after another, until it is killed. Says "saved" once the
// first save is done. Ends by itself after a minute should nobody kill it.
#include "saveloopstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    CVars vars;
    vars.Load(QString::fromLocal8Bit(argv[1]));
    QElapsedTimer running;
    running.start();
    for (int generation = 1; running.elapsed() < 60000; ++generation) {
        saveloop::Fill(vars, generation);
        if (!vars.Save())
            return 1;
        if (generation == 1) {
            std::puts("saved");
            std::fflush(stdout);
        }
    }
    return 0;
}
