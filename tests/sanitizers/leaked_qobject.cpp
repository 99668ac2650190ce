// Leaks QObjects of its own under a headless QGuiApplication, for the
// check that the leak suppressions still report them.
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstring>

namespace {

struct Watched : QObject {
    QPointer<QObject> self; // a QPointer's count, made by Qt
};

// Not inlined, so no pointer to the objects stays in main's frame.
__attribute__((noinline)) void LeakObjectsOfOurs()
{
    for (int i = 0; i < 4; ++i) {
        auto* watched = new Watched;
        watched->self = watched;
        new QTimer;
    }
}

// Overwrites the stack the allocations used, where a stale pointer would
// keep the objects reachable.
__attribute__((noinline)) void ClearStack()
{
    volatile char junk[16384];
    std::memset(const_cast<char*>(junk), 0, sizeof junk);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    LeakObjectsOfOurs();
    ClearStack();
    return 0;
}
