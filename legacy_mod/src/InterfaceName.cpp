// Interface names derived from readable type names.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "MomObject.h"

// Turns a type's readable name into the dotted name that interface queries compare, in one pass
// over the text behind its "class " or "struct " prefix. MomReadableTypeName supplies that text,
// with "struct " in front whatever the type's kind. For "struct A::B" the buffer gets "A.B",
// *length becomes 3 and 2 is returned.
unsigned InterfaceNameFromTypeName(const char* typeName, char* buffer, unsigned* length) {
    if (!buffer || !length || *length == 0) return 0;
    const unsigned capacity = *length;
    buffer[0] = 0;
    if (!typeName) return 0;
    const char* in = typeName;
    if (*in == 'c')
        in += 6;  // "class "
    else if (*in == 's')
        in += 7;  // "struct "
    else
        return 0;
    // A text shorter than its prefix has nothing after it.
    for (const char* p = typeName; p < in; ++p)
        if (*p == 0) return 0;

    unsigned out = 0;
    unsigned lastComponent = 0;
    for (; *in; ++in) {
        if (out >= capacity) return 0;
        if (*in == ':') {
            buffer[out++] = '.';
            if (in[1] == ':') ++in;
            lastComponent = out;
        } else {
            buffer[out++] = *in;
        }
    }
    // A name of exactly capacity characters has no room for its terminator. *length stays
    // unchanged, which lets GetInterfaceName tell this from a good name without "::".
    if (out >= capacity) return 0;
    buffer[out] = 0;
    *length = out;
    return lastComponent;
}

std::string MomReadableTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : type.name();
    return "struct " + name;
}
