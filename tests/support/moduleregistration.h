// The redirect module in this user's provider catalog, set up the way a
// test needs it: registered as the install script does it, gone, or not
// registrable at all; for tests of what connects through it.
#pragma once

#include <QString>

// Where this user's provider catalog lives.
QString ProviderCatalogPath();

// Whether the catalog counts the redirect module installed.
bool RedirectModuleInstalled();

// Writes an (empty) module file in the catalog's folder and the catalog
// line naming it; a plain file standing where that folder belongs is
// removed first. True when the catalog then counts the module installed.
bool RegisterRedirectModule();

// No module, but the install script can register it again (a plain file
// standing where the catalog's folder belongs is removed). True when the
// catalog then counts no module.
bool RemoveRedirectModule();

// No module, and the install script cannot register it: a plain file
// stands where the catalog's folder would have to be. True when that file
// was made and the catalog counts no module.
bool BlockRedirectModule();
