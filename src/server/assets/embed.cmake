# Writes a C++ source that holds each asset's bytes as a std::string_view, so the pages and the
# logo are part of the binary. Run as a script:
#   cmake -DOUTPUT=assets.cpp -DASSETS="NAME=path;NAME=path" -P embed.cmake
# An .svg asset loses its final line break: it is inserted into a page on a line of its own.
set(body "")
foreach(asset IN LISTS ASSETS)
  string(REGEX MATCH "^([A-Z_]+)=(.*)$" matched "${asset}")
  set(name "${CMAKE_MATCH_1}")
  set(path "${CMAKE_MATCH_2}")
  file(READ "${path}" hex HEX)
  if(path MATCHES "\\.svg$")
    string(REGEX REPLACE "0a$" "" hex "${hex}")
  endif()
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # One char literal per byte keeps every line short and avoids over-long string literals.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "constexpr char ${name}_BYTES[] = {\n    ${bytes}'\\0'};\n")
  string(APPEND body "const std::string_view ${name}{${name}_BYTES, ${size}};\n\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from src/server/assets by embed.cmake; do not edit.\n"
  "#include \"server/assets.hpp\"\n\n"
  "namespace stowlet::server::assets {\n\n${body}}  // namespace stowlet::server::assets\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
