// Reading one integer option of a socket the program owns.
#pragma once

#include <sys/socket.h>

namespace twr {

// The option's value, -1 when the descriptor is no socket or has no such option.
inline int SocketOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t size = sizeof value;
    if (getsockopt(fd, level, name, &value, &size) != 0)
        return -1;
    return value;
}

} // namespace twr
