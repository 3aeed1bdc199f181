# cmake -DINPUT=<png> -DOUTPUT=<cpp> -P embed_icon.cmake: writes the PNG's bytes as a C++ array.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "#include \"main/icon_data.hpp\"\n\nnamespace app {\nnamespace {\nconst std::uint8_t icon_bytes[] = {\n${bytes}\n};\n}  // namespace\n\nconst std::span<const std::uint8_t> ICON_PNG(icon_bytes);\n\n}  // namespace app\n")
