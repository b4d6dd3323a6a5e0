/*
 * Reads through binary or stdio streams without interpreting the content, so NUL bytes and line
 * endings come back unchanged, and drain() also takes over closing its stream.
 */
#include "support/files.hpp"

#include <fstream>
#include <iterator>

namespace stowlet::test {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string drain(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

}  // namespace stowlet::test
