/*
 * Finds out whether a process has shown a titled top-level window, and how dark a screen area is,
 * by talking to the X server directly through xcb. The constructor connects, picks the root of the
 * default screen, and interns the two atoms used. Shown and DarkShare then only read: Shown reads
 * root's direct children and their properties, and DarkShare grabs pixels of the root. Every reply
 * is freed by FreeReply through Own. If the connection or screen failed, connection_ stays null
 * and both methods give up at once.
 */
#include "windowwatch.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

template <typename T>
std::unique_ptr<T, FreeReply> Own(T* reply)
{
    return std::unique_ptr<T, FreeReply>(reply);
}

}  // namespace

WindowWatch::WindowWatch()
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps the iterator screenNumber times, so the loop ends on the screen xcb_connect chose, or
    // runs out.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return;
    }
    connection_ = connection;
    root_ = screens.data->root;
    pidAtom_ = Atom("_NET_WM_PID");
    nameAtom_ = Atom("_NET_WM_NAME");
}

WindowWatch::~WindowWatch()
{
    if (connection_)
        xcb_disconnect(connection_);
}

std::uint32_t WindowWatch::Atom(const char* name)
{
    // only_if_exists is 0, so a missing atom is created; XCB_ATOM_NONE is returned only when no
    // reply came.
    auto reply = Own(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
}

bool WindowWatch::Shown(qint64 pid, const QString& titlePrefix)
{
    if (!connection_)
        return false;
    auto tree = Own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // Ask for every window's owner at once, then look closer at the few that match.
    std::unique_ptr<xcb_get_property_cookie_t[]> owners(new xcb_get_property_cookie_t[count]);
    for (int i = 0; i < count; ++i)
        owners[i] = xcb_get_property(connection_, 0, children[i], pidAtom_, XCB_ATOM_CARDINAL, 0, 1);
    bool shown = false;
    for (int i = 0; i < count; ++i) {
        auto owner = Own(xcb_get_property_reply(connection_, owners[i], nullptr));
        // Once a match is found, later replies are still taken, so no cookie sent above is left
        // unread.
        if (shown || !owner || owner->format != 32 || xcb_get_property_value_length(owner.get()) != 4
            || *static_cast<const std::uint32_t*>(xcb_get_property_value(owner.get())) != std::uint32_t(pid))
            continue;
        auto attributes = Own(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        // 256 units of four bytes: titles up to 1024 bytes, enough for a prefix test.
        auto title = Own(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, children[i], nameAtom_, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr));
        if (!title || title->format != 8)
            continue;
        const QString text = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(title.get())),
                                               xcb_get_property_value_length(title.get()));
        shown = text.startsWith(titlePrefix);
    }
    return shown;
}

double WindowWatch::DarkShare(const QRect& area, int gray)
{
    if (!connection_)
        return -1;
    // The area is read from the root window, whose coordinates are the screen's; ~0u asks for all
    // planes.
    auto image = Own(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, std::int16_t(area.x()), std::int16_t(area.y()),
                      std::uint16_t(area.width()), std::uint16_t(area.height()), ~0u),
        nullptr));
    // Only depth 24 is read, whose Z-pixmap pixels are taken below as four bytes each.
    if (!image || image->depth != 24)
        return -1;
    // 32-bit pixels, blue first.
    const std::uint8_t* pixels = xcb_get_image_data(image.get());
    const int length = xcb_get_image_data_length(image.get());
    int dark = 0;
    int all = 0;
    for (int i = 0; i + 3 < length; i += 4, ++all) {
        // Weighted luminance in integers: white 255,255,255 gives 255; gray 100,100,100 gives 100,
        // dark against a gray of 110.
        const int value = (pixels[i + 2] * 299 + pixels[i + 1] * 587 + pixels[i] * 114) / 1000;
        if (value < gray)
            ++dark;
    }
    // An empty area has no pixels and gives -1, the same as an unreadable screen.
    return all > 0 ? double(dark) / all : -1;
}
