// Watches an X server for a program's window to be shown (mapped and
// viewable) and reads a few pixels of the screen; no window manager needed.
#pragma once

#include <QRect>
#include <QString>

#include <cstdint>

struct xcb_connection_t;

class WindowWatch {
public:
    WindowWatch();  // connects to $DISPLAY
    ~WindowWatch();
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    bool isValid() const { return connection_ != nullptr; }

    // A viewable top-level window of `pid` whose title starts with
    // `titlePrefix`.
    bool Shown(qint64 pid, const QString& titlePrefix);

    // The share of the pixels of `area` (screen coordinates) darker than
    // `gray`, 0 to 1; -1 when the screen cannot be read.
    double DarkShare(const QRect& area, int gray);

private:
    std::uint32_t Atom(const char* name);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t pidAtom_ = 0;
    std::uint32_t nameAtom_ = 0;
};
