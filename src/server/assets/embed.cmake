# Writes a C++ source that holds each asset's bytes as a std::string_view, so the pages, the
# logo and the icons are part of the binary. Run as a script:
#   cmake -DOUTPUT=assets.cpp -DASSETS="NAME=path;NAME=path" -P embed.cmake
# Files are read as hex digits, so any bytes pass unchanged (a PNG's NUL and CR LF bytes
# included), and the view's size is the file's, not up to a NUL. The one change: an .svg asset
# loses its final line break, as it is inserted into a page on a line of its own.
# A .js or .css asset also gets NAME_CSP_HASH, the Content-Security-Policy source that allows
# it inline: 'sha256-' and the base64 of its SHA-256 digest (CSP Level 3, "hash-source").
set(body "")

# Base64 (RFC 4648 section 4) of the bytes given as lower-case hex digits.
function(hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" digits)
  set(text "")
  set(at 0)
  while(at LESS digits)
    string(SUBSTRING "${hex}" ${at} 6 group)
    string(LENGTH "${group}" group_digits)
    # Pad a short last group with zero bytes; the characters they make become "=".
    math(EXPR missing "(6 - ${group_digits}) / 2")
    while(group_digits LESS 6)
      string(APPEND group "00")
      math(EXPR group_digits "${group_digits} + 2")
    endwhile()
    math(EXPR value "0x${group}")
    math(EXPR keep "4 - ${missing}")
    foreach(shift 18 12 6 0)
      if(keep GREATER 0)
        math(EXPR index "(${value} >> ${shift}) & 63")
        string(SUBSTRING "${alphabet}" ${index} 1 character)
        string(APPEND text "${character}")
        math(EXPR keep "${keep} - 1")
      else()
        string(APPEND text "=")
      endif()
    endforeach()
    math(EXPR at "${at} + 6")
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

foreach(asset IN LISTS ASSETS)
  string(REGEX MATCH "^([A-Z][A-Z0-9_]*)=(.*)$" matched "${asset}")
  if(NOT matched)
    message(FATAL_ERROR "embed.cmake: '${asset}' is not NAME=path with a C++ name in capitals")
  endif()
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
  if(path MATCHES "\\.(js|css)$")
    file(SHA256 "${path}" digest)
    hex_to_base64("${digest}" digest_base64)
    string(APPEND body "const std::string_view ${name}_CSP_HASH = \"'sha256-${digest_base64}'\";\n\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from src/server/assets by embed.cmake; do not edit.\n"
  "#include \"server/internal/assets.hpp\"\n\n"
  "namespace stowlet::server::assets {\n\n${body}}  // namespace stowlet::server::assets\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
