// windows-1252 as the WHATWG Encoding standard defines it (index-windows-1252): ASCII, then 32
// bytes of punctuation and letters, then Latin-1. The standard's table leaves no byte unmapped:
// the five that Microsoft's code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for
// the C1 controls of the same number. The HTML tokenizer reads numeric character references to
// the C1 controls with the same table.
#pragma once

#include <array>
#include <cstdint>

namespace stowlet::html {

// The code points of the bytes 0x80 to 0x9F; every byte from 0xA0 on is its own code point.
inline constexpr std::array<std::uint16_t, 32> WINDOWS_1252_C1{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The code point of one byte.
[[nodiscard]] constexpr std::uint32_t windows_1252_code_point(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? WINDOWS_1252_C1[byte - 0x80] : byte;
}

}  // namespace stowlet::html
