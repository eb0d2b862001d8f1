#pragma once
// The module's version record: what a version resource says of the control module, kept as
// data. GetControlVersion answers its product version text.

#include "platform/base/win_types.h"
#include "resources/version.h"

namespace tgm::resources {

struct VersionRecord {
    WORD fileVersion[4];  // numerically, most significant first
    WORD productVersion[4];
    const char* fileVersionText;
    const char* productVersionText;
    const char* fileDescription;
    const char* internalName;
    const char* originalFilename;
    const char* productName;
    WORD language;  // U.S. English
    WORD codePage;  // UTF-16
};

inline constexpr VersionRecord kModuleVersion = {
    {kVersionParts[0], kVersionParts[1], kVersionParts[2], kVersionParts[3]},
    {kVersionParts[0], kVersionParts[1], kVersionParts[2], kVersionParts[3]},
    kControlVersionText,
    kControlVersionText,
    "TambleGameManager.dll",
    "TambleGameManager.dll",
    "TambleGameManager.dll",
    "TambleGameManager ActiveX Control",
    0x0409,
    1200,
};

}  // namespace tgm::resources
