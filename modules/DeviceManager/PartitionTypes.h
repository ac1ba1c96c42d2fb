// What partition type bytes and GPT type GUIDs mean to the model: GPT kinds, the type a new
// partition gets for its file system, and the hidden forms of MBR types.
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
// True when the MBR type is one of the hidden forms (0x11, 0x14, 0x16, 0x17, 0x1B, 0x1C, 0x1E).
bool IsHiddenMbrType(uint8_t type);
// The hidden (or visible) form of a hideable MBR type; other types come back unchanged.
uint8_t HiddenMbrType(uint8_t type, bool hidden);

}  // namespace dm
