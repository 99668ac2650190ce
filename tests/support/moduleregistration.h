// The redirect module registered in this user's provider catalog the way
// the install script does it, for tests of windows that connect through it.
#pragma once

// Writes an (empty) module file in the catalog's folder and the catalog
// line naming it; a plain file standing where that folder belongs is
// removed first. True when the catalog then counts the module installed.
bool RegisterRedirectModule();
