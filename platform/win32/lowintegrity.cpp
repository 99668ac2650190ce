/*
 * Parses the label text into a temporary descriptor, takes its SACL and writes only the label part
 * onto the object; the descriptor is freed whether or not labelling worked.
 */
#include "lowintegrity.h"

#include <sddl.h>

namespace platform {
namespace win32 {

bool SetLowIntegrityLabel(HANDLE object, SE_OBJECT_TYPE type)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"S:(ML;;NW;;;LW)", SDDL_REVISION_1, &descriptor, nullptr))
        return false;

    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL sacl = nullptr;
    bool labelled = false;
    if (GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted)) {
        labelled = SetSecurityInfo(object, type, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, sacl)
            == ERROR_SUCCESS;
    }
    LocalFree(descriptor);
    return labelled;
}

} // namespace win32
} // namespace platform
