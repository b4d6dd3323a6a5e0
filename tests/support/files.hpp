// Reading whole files and stdio streams back in tests.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace stowlet::test {

// The file's bytes; empty when it cannot be opened.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// Rewinds the stream, returns everything written to it and closes it.
[[nodiscard]] std::string drain(std::FILE* file);

}  // namespace stowlet::test
