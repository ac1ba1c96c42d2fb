// The content of the six BCD template stores the program carries (UEFI and BIOS, one per
// Windows generation 7, 8 and 10): a tree of keys and values, independent of the writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bcdtemplates {

enum class Firmware { Uefi, Bios };
enum class Generation { Win7, Win8, Win10 };

// Registry value types the stores use.
enum ValueType : uint32_t { kRegSz = 1, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7 };

struct Value {
    std::string name;
    uint32_t type;
    std::vector<uint8_t> data;  // as stored: UTF-16LE text with terminators, or raw bytes
};

struct Key {
    std::string name;
    std::vector<Value> values;
    std::vector<Key> children;
};

// Root key of the store (its own name is not used by the program).
Key BuildTemplate(Firmware firmware, Generation generation);

// File name stem and exact size in bytes of each template.
const char* TemplateName(Firmware firmware, Generation generation);
uint32_t TemplateSize(Firmware firmware, Generation generation);

}  // namespace bcdtemplates
