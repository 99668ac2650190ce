// The per-user copy of the redirect module that the session line
// (environment.d) preloads. The install script writes it and the remove
// script deletes it; each client start refreshes it when the module beside
// the program is newer, so an upgraded module reaches the session's
// programs, while removing or upgrading the package never leaves the
// session naming a file that is gone.
#pragma once

#include <QString>

// <data folder>/Tarnwick/libtarnwick-redirect.so; "" without a home folder.
QString SessionModuleCopyPath();

// Copies `programFolder`'s module over the session copy, in one rename, when
// the copy exists (the module is installed for the session) and the
// program's module is newer or of another size. True when it copied.
bool RefreshSessionModuleCopy(const QString& programFolder);
