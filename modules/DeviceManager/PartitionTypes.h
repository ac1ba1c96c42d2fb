// What partition type bytes and GPT type GUIDs mean to the model: GPT kinds, the type a new
// partition gets for its file system, and the hidden forms of MBR types (which types are hidden
// says devmodel::IsHiddenMbrType).
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

namespace dm {

// devmodel::GptKind of a GPT partition type GUID.
int GptKindOfType(const GUID& type);
// The type GUID a new partition of this GPT kind gets (basic data for kinds it does not know).
GUID GptTypeOfKind(int kind);
// The MBR type byte a new partition of this file-system code gets.
uint8_t MbrTypeForFileSystem(int fsCode);
// The hidden (or visible) form of a hideable MBR type; other types come back unchanged.
uint8_t HiddenMbrType(uint8_t type, bool hidden);

}  // namespace dm
