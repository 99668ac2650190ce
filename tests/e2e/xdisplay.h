// The X server as a user sees it, for the end-to-end tests: the top-level
// windows in stacking order, the screen's pixels, a window manager's close
// request, and the mouse and keyboard (through xdotool). Without a window
// manager every top-level window is a direct child of the root window; with
// one, the client window inside each frame stands for the frame.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <cstdint>

struct xcb_connection_t;

struct TopLevelWindow {
    std::uint32_t id = 0;
    qint64 pid = 0; // _NET_WM_PID, 0 when the window has none
    QString title; // _NET_WM_NAME, else WM_NAME
    QRect geometry;
    bool viewable = false;
};

class XDisplay {
public:
    XDisplay(); // connects to $DISPLAY
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool isValid() const { return connection_ != nullptr; }

    // Bottom to top.
    QList<TopLevelWindow> Windows();
    // The highest viewable window of `pid` whose title starts with `titlePrefix`.
    TopLevelWindow FindWindow(qint64 pid, const QString& titlePrefix);
    // Position of `window` in the stacking order (higher is nearer the top), -1 when gone.
    int StackingIndex(std::uint32_t window);

    QImage Screenshot();
    // Part of the screen; null when it cannot be read.
    QImage Grab(const QRect& area);

    // What a window manager sends when the user closes a window.
    bool RequestClose(std::uint32_t window);

    // Where a window manager runs: the owner of a selection such as
    // "WM_S0" or the tray's "_NET_SYSTEM_TRAY_S0"; 0 when it has none.
    std::uint32_t SelectionOwner(const char* selection);
    // The window manager's view: the active client window (0 for none) and
    // the clients bottom to top.
    std::uint32_t ActiveWindow();
    QList<std::uint32_t> ClientStacking();
    // WM_STATE's state: 1 normal, 3 iconic, 0 withdrawn; -1 without one.
    int WmState(std::uint32_t window);
    // Viewable windows of `pid` anywhere below the root (a tray icon sits
    // inside its tray), with their places on the screen.
    QList<TopLevelWindow> WindowsOfProcess(qint64 pid);

    // A plain window of our own, mapped and on top, covering `area`.
    std::uint32_t CreateCoveringWindow(const QRect& area);
    // A plain window of our own that a window manager manages like any
    // program's (titled "other program").
    std::uint32_t CreateManagedWindow(const QRect& area);
    void DestroyWindow(std::uint32_t window);

    // Mouse and keyboard through xdotool; false when it failed.
    static bool Click(int x, int y, int button = 1);
    static bool MoveMouse(int x, int y);
    static bool Key(const QString& keys);
    // What a user asks of the window manager, through xdotool.
    static bool ActivateWindow(std::uint32_t window);
    static bool MinimiseWindow(std::uint32_t window);

private:
    std::uint32_t Atom(const char* name);
    QString TextProperty(std::uint32_t window, std::uint32_t property);
    QList<std::uint32_t> WindowListProperty(std::uint32_t window, const char* property);
    qint64 PidOf(std::uint32_t window);
    QString TitleOf(std::uint32_t window);
    QRect ScreenGeometry(std::uint32_t window);
    // The client window in `frame` (the frame itself without a manager).
    std::uint32_t ClientIn(std::uint32_t frame);
    // `window` or the first window below it, a few levels deep, that has
    // WM_STATE or a pid; 0 for none.
    std::uint32_t FindClient(std::uint32_t window, int depth);
    void CollectWindowsOf(std::uint32_t parent, qint64 pid, QList<TopLevelWindow>& found);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    QHash<QByteArray, std::uint32_t> atoms_;
};
