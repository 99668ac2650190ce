// The program names behind the browser check boxes of the settings dialog.
// A box stands for one or two names and is ticked only when all of its
// names are in the list.
#pragma once

#include <QStringList>

enum class Browser { InternetExplorer, Chrome, Firefox, Safari, Opera };

// In the order they are added when the box is ticked.
QStringList BrowserProgramNames(Browser browser);
