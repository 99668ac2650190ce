/*
 * Gives the end-to-end tests an X server as a user sees it, over one xcb connection plus the
 * xdotool program for input. The constructor opens the connection and finds the root window of the
 * default screen; every query then shares `connection_`, `root_` and the `atoms_` cache. Window
 * listings walk the window tree from the root, map each window-manager frame to the client window
 * inside it, and read the pid, title, geometry and map state from there. Most public methods
 * return an empty result when the connection could not be opened; the input methods are static and
 * only run xdotool.
 */
#include "xdisplay.h"

#include <QProcess>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// xcb hands each reply over as a malloc'd block that the caller must free, so every reply is held
// in a unique_ptr that calls std::free.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A null reply, which xcb returns on error, gives an empty pointer that callers test before use.
template <typename T> Reply<T> Take(T* reply)
{
    return Reply<T>(reply, &std::free);
}

constexpr int kXdotoolTimeoutMs = 5000;

// True only when xdotool ran to completion and exited with code 0; if it cannot start or runs past
// the timeout, it counts as a failure.
bool RunXdotool(const QStringList& arguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    if (!xdotool.waitForFinished(kXdotoolTimeoutMs)) {
        // Kill and reap before returning, so the QProcess is not destroyed with the child still
        // running.
        xdotool.kill();
        xdotool.waitForFinished();
        return false;
    }
    return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

} // namespace

XDisplay::XDisplay()
{
    int screenNumber = 0;
    // A null display name makes xcb read DISPLAY and report its screen number, e.g. 1 for ":0.1".
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        // xcb returns a connection object even on failure, and it must still be disconnected.
        xcb_disconnect(connection);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Step to the screen the display name chose; if the server has fewer screens, the object stays
    // invalid.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return;
    }
    // Set only on full success, so isValid() is false after any failure above.
    connection_ = connection;
    root_ = screens.data->root;
}

XDisplay::~XDisplay()
{
    if (connection_)
        xcb_disconnect(connection_);
}

std::uint32_t XDisplay::Atom(const char* name)
{
    // An atom stays the same for the connection's life: one round trip per name.
    const QByteArray key(name);
    const auto known = atoms_.constFind(key);
    if (known != atoms_.constEnd())
        return known.value();
    // Passing 0 for only_if_exists makes the server create the atom if needed. A failed lookup
    // returns XCB_ATOM_NONE uncached, so the next call asks again.
    auto reply = Take(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(key.size()), name), nullptr));
    if (!reply)
        return XCB_ATOM_NONE;
    atoms_.insert(key, reply->atom);
    return reply->atom;
}

QString XDisplay::TextProperty(std::uint32_t window, std::uint32_t property)
{
    // Reads up to 1024 32-bit units of any type. Only 8-bit data is taken as text, and it is
    // decoded as UTF-8.
    auto reply = Take(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!reply || reply->format != 8)
        return QString();
    return QString::fromUtf8(
        static_cast<const char*>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));
}

qint64 XDisplay::PidOf(std::uint32_t window)
{
    // Asks for one CARDINAL unit; the value length is in bytes, so exactly 4 means a full 32-bit
    // pid.
    auto pid = Take(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) == 4)
        return *static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get()));
    return 0;
}

QString XDisplay::TitleOf(std::uint32_t window)
{
    QString title = TextProperty(window, Atom("_NET_WM_NAME"));
    // An empty _NET_WM_NAME also falls back to WM_NAME.
    return title.isEmpty() ? TextProperty(window, XCB_ATOM_WM_NAME) : title;
}

QRect XDisplay::ScreenGeometry(std::uint32_t window)
{
    // The geometry reply gives the size; the position it carries is relative to the parent.
    auto geometry = Take(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (!geometry)
        return QRect();
    // Translating the window's origin into root coordinates gives its place on the screen. For
    // example, a client at (5,20) inside a frame at (100,50) lands at (105,70).
    auto place = Take(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
    if (!place)
        return QRect();
    return QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
}

int XDisplay::WmState(std::uint32_t window)
{
    const std::uint32_t atom = Atom("WM_STATE");
    // WM_STATE's property type is the WM_STATE atom itself; two units hold the state and an icon
    // window, and only the state is returned.
    auto reply = Take(
        xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, atom, atom, 0, 2), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return -1;
    return int(*static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())));
}

std::uint32_t XDisplay::FindClient(std::uint32_t window, int depth)
{
    // The window itself is checked before the depth limit, so levels 0 to 4 below the frame are
    // searched, depth first, and the first hit wins.
    if (WmState(window) >= 0 || PidOf(window) != 0)
        return window;
    if (depth >= 4)
        return 0;
    auto tree = Take(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    if (!tree)
        return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        if (const std::uint32_t client = FindClient(children[i], depth + 1))
            return client;
    }
    return 0;
}

std::uint32_t XDisplay::ClientIn(std::uint32_t frame)
{
    const std::uint32_t client = FindClient(frame, 0);
    return client != 0 ? client : frame;
}

QList<TopLevelWindow> XDisplay::Windows()
{
    QList<TopLevelWindow> windows;
    if (!connection_)
        return windows;
    // The root's children come back in stacking order, bottom first, which gives Windows() its
    // order.
    auto tree = Take(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree)
        return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
        TopLevelWindow window;
        const std::uint32_t frame = children[i];
        window.id = ClientIn(frame);
        auto frameAttributes = Take(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, frame), nullptr));
        auto attributes = Take(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window.id), nullptr));
        if (!frameAttributes || !attributes)
            continue; // gone meanwhile
        // Viewable only when both the frame and the client inside it are viewable.
        window.viewable
            = frameAttributes->map_state == XCB_MAP_STATE_VIEWABLE && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        window.geometry = ScreenGeometry(window.id);
        if (window.geometry.isNull())
            continue;
        window.pid = PidOf(window.id);
        window.title = TitleOf(window.id);
        windows.append(window);
    }
    return windows;
}

void XDisplay::CollectWindowsOf(std::uint32_t parent, qint64 pid, QList<TopLevelWindow>& found)
{
    // Recurses without a depth limit but skips whole subtrees that are not viewable; a match is
    // recorded and its children are still searched.
    auto tree = Take(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent), nullptr));
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const std::uint32_t child = children[i];
        auto attributes = Take(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, child), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        if (PidOf(child) == pid) {
            TopLevelWindow window;
            window.id = child;
            window.pid = pid;
            window.title = TitleOf(child);
            window.geometry = ScreenGeometry(child);
            window.viewable = true;
            found.append(window);
        }
        CollectWindowsOf(child, pid, found);
    }
}

QList<TopLevelWindow> XDisplay::WindowsOfProcess(qint64 pid)
{
    QList<TopLevelWindow> found;
    if (connection_)
        CollectWindowsOf(root_, pid, found);
    return found;
}

std::uint32_t XDisplay::SelectionOwner(const char* selection)
{
    if (!connection_)
        return 0;
    auto reply = Take(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, Atom(selection)), nullptr));
    // XCB_NONE (0) when the selection has no owner.
    return reply ? reply->owner : 0;
}

QList<std::uint32_t> XDisplay::WindowListProperty(std::uint32_t window, const char* property)
{
    QList<std::uint32_t> windows;
    auto reply = Take(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, Atom(property), XCB_ATOM_WINDOW, 0, 4096), nullptr));
    if (!reply || reply->format != 32)
        return windows;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i)
        windows.append(values[i]);
    return windows;
}

std::uint32_t XDisplay::ActiveWindow()
{
    if (!connection_)
        return 0;
    // value(0) yields 0 when the property is missing or empty.
    return WindowListProperty(root_, "_NET_ACTIVE_WINDOW").value(0);
}

QList<std::uint32_t> XDisplay::ClientStacking()
{
    if (!connection_)
        return {};
    return WindowListProperty(root_, "_NET_CLIENT_LIST_STACKING");
}

TopLevelWindow XDisplay::FindWindow(qint64 pid, const QString& titlePrefix)
{
    TopLevelWindow found;
    // Each later match overwrites the earlier one, so the topmost wins; an empty prefix matches
    // any title, and no match leaves id 0.
    for (const TopLevelWindow& window : Windows()) {
        if (window.viewable && window.pid == pid && window.title.startsWith(titlePrefix))
            found = window;
    }
    return found;
}

int XDisplay::StackingIndex(std::uint32_t window)
{
    // The ids are those of client windows, not frames, so a frame id is not found and gives -1.
    const QList<TopLevelWindow> windows = Windows();
    for (int i = 0; i < windows.size(); ++i) {
        if (windows.at(i).id == window)
            return i;
    }
    return -1;
}

QImage XDisplay::Screenshot()
{
    if (!connection_)
        return QImage();
    auto geometry = Take(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr));
    return geometry ? Grab(QRect(0, 0, geometry->width, geometry->height)) : QImage();
}

QImage XDisplay::Grab(const QRect& area)
{
    if (!connection_ || area.isEmpty())
        return QImage();
    // Reads all planes in Z-pixmap format; coordinates and sizes are cut to 16 bits.
    auto image = Take(xcb_get_image_reply(connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, std::int16_t(area.x()), std::int16_t(area.y()),
            std::uint16_t(area.width()), std::uint16_t(area.height()), ~0u),
        nullptr));
    // A 24-bit screen arrives as 32-bit pixels, blue first.
    if (!image || image->depth != 24 || xcb_get_image_data_length(image.get()) < area.width() * area.height() * 4)
        return QImage();
    // The QImage only borrows the reply's buffer, which is freed on return, so copy() takes its
    // own pixels. At 4 bytes a pixel, a 100×50 area needs 20000 bytes, which the length check
    // above guarantees.
    return QImage(xcb_get_image_data(image.get()), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32)
        .copy();
}

bool XDisplay::RequestClose(std::uint32_t window)
{
    if (!connection_)
        return false;
    xcb_client_message_event_t event;
    // Zeroes the fields not set below, including the unused data words.
    std::memset(&event, 0, sizeof(event));
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom("WM_PROTOCOLS");
    event.data.data32[0] = Atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask, the event goes to the client that created the window.
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // True once the request was written; it does not mean the window closed.
    return xcb_flush(connection_) > 0;
}

std::uint32_t XDisplay::CreateCoveringWindow(const QRect& area)
{
    if (!connection_)
        return 0;
    const xcb_window_t window = xcb_generate_id(connection_);
    // Without a window manager nothing would place it: it asks to be left alone.
    const std::uint32_t values[] = { 0x404040u, 1u };
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, std::int16_t(area.x()), std::int16_t(area.y()),
        std::uint16_t(area.width()), std::uint16_t(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window);
    const std::uint32_t above[] = { XCB_STACK_MODE_ABOVE };
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, above);
    // The round trip makes the server handle the create, map and restack before the caller goes
    // on; the reply itself is unused.
    auto sync = Take(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return window;
}

// Without override-redirect, a running window manager can reparent and place it like any program's
// window.
std::uint32_t XDisplay::CreateManagedWindow(const QRect& area)
{
    if (!connection_)
        return 0;
    const xcb_window_t window = xcb_generate_id(connection_);
    const std::uint32_t values[] = { 0x808080u };
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, std::int16_t(area.x()), std::int16_t(area.y()),
        std::uint16_t(area.width()), std::uint16_t(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
    const char title[] = "other program";
    xcb_change_property(
        connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1, title);
    xcb_map_window(connection_, window);
    auto sync = Take(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return window;
}

void XDisplay::DestroyWindow(std::uint32_t window)
{
    if (!connection_ || !window)
        return;
    xcb_destroy_window(connection_, window);
    // Flushes without waiting, so the window may still exist briefly after return.
    xcb_flush(connection_);
}

bool XDisplay::Click(int x, int y, int button)
{
    // Moves and clicks in one xdotool run, so the click lands at (x, y).
    return RunXdotool({ QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"),
        QString::number(button) });
}

bool XDisplay::MoveMouse(int x, int y)
{
    return RunXdotool({ QStringLiteral("mousemove"), QString::number(x), QString::number(y) });
}

bool XDisplay::ActivateWindow(std::uint32_t window)
{
    return RunXdotool({ QStringLiteral("windowactivate"), QString::number(window) });
}

bool XDisplay::MinimiseWindow(std::uint32_t window)
{
    return RunXdotool({ QStringLiteral("windowminimize"), QString::number(window) });
}

bool XDisplay::Key(const QString& keys)
{
    // `keys` goes through as a single argument, in xdotool's key syntax.
    return RunXdotool({ QStringLiteral("key"), keys });
}
