# Turns an assembled boot image (IN) into a C++ source defining the array NAME and its size.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " body "${body}")
file(WRITE ${OUT} "// Generated from ${NAME}.asm at build time; do not edit.\n#include <cstddef>\n\n__attribute__((visibility(\"default\"))) extern const unsigned char k${NAME}[${size}];\n__attribute__((visibility(\"default\"))) extern const size_t k${NAME}Size;\n\nconst unsigned char k${NAME}[${size}] = {\n    ${body}\n};\nconst size_t k${NAME}Size = ${size};\n")
