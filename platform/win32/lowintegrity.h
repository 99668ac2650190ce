// Every kernel object Tarnwick creates carries the low-integrity label, so
// that processes of low integrity may open it too.
#pragma once

#include <windows.h>

#include <aclapi.h>

namespace platform {
namespace win32 {

// Sets the label "S:(ML;;NW;;;LW)" (low integrity, no write-up) on the object.
// Callers may ignore the result: an unlabelled object keeps its default label.
bool SetLowIntegrityLabel(HANDLE object, SE_OBJECT_TYPE type);

} // namespace win32
} // namespace platform
