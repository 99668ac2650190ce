// The mandatory integrity label of a Windows kernel object, read back through
// a handle that has READ_CONTROL only.
#pragma once

#ifdef _WIN32

#include "check.h"
#include "testutil.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <string>

namespace testutil {

// "<level SID> mask <policy>" of the object's label, "none" when it has none.
inline std::string IntegrityLabelOf(HANDLE object)
{
    PACL sacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(
            object, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, &sacl, &descriptor)
        != ERROR_SUCCESS)
        return "<unreadable>";
    std::string label = "none";
    for (DWORD i = 0; sacl && i < sacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(sacl, i, reinterpret_cast<void**>(&header)) || header->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE)
            continue;
        const auto* ace = reinterpret_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(header);
        wchar_t* sid = nullptr;
        if (!ConvertSidToStringSidW(const_cast<DWORD*>(&ace->SidStart), &sid))
            return "<bad SID>";
        std::wstring wide = sid;
        LocalFree(sid);
        label = std::string(wide.begin(), wide.end()) + " mask " + std::to_string(ace->Mask);
    }
    LocalFree(descriptor);
    return label;
}

// The object bears "S:(ML;;NW;;;LW)": low integrity (S-1-16-4096), no
// write-up (mask 1). Wine stores no labels; there the check is skipped.
inline void CheckLowIntegrityLabel(HANDLE object)
{
    const std::string label = IntegrityLabelOf(object);
    if (label == "none" && RunningUnderWine()) {
        check::Skip("Wine keeps no integrity label on kernel objects (SetSecurityInfo accepts it, "
                    "GetSecurityInfo gives it not back)");
        return;
    }
    CHECK_EQ(label, "S-1-16-4096 mask 1");
}

// The same for a named object opened by name with READ_CONTROL (`opened`,
// null when it could not be opened); closes the handle.
inline void CheckOpenedHasLowIntegrityLabel(HANDLE opened)
{
    REQUIRE(opened != nullptr);
    CheckLowIntegrityLabel(opened);
    CloseHandle(opened);
}

} // namespace testutil

#endif
