# Writes the raw RGBA pixels of the icon (IN) as a C array (OUT):
# cmake -DIN=icon.rgba -DOUT=quorblet_icon.c -DSIZE=48 -P embed_rgba.cmake
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR expected "${SIZE} * ${SIZE} * 4 * 2")
if(NOT n EQUAL expected)
  message(FATAL_ERROR "${IN}: ${n} hex digits, not ${expected}")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Made at build time from data/quorblet.svg; do not edit.\n#include \"platform/quorblet_icon.h\"\nconst unsigned char quorblet_icon_rgba[] = {${bytes}};\n")
