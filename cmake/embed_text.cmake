# Turns a text file into a header holding it as a string_view constant.
# Run as: cmake -DIN=file -DOUT=header -DNAME=symbol -P embed_text.cmake
file(READ "${IN}" content)
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#pragma once\n#include <string_view>\nnamespace tavik {\ninline constexpr std::string_view ${NAME} = R\"TAVIKEMBED(${content})TAVIKEMBED\";\n}\n")
