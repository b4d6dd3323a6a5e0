#include "feed/file_stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "base/unique_fd.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace stowlet::feed {
namespace {

// Pieces smaller than the buffer, exactly its size and larger, onto an empty and a partly
// filled buffer: the file holds them all, in order.
TEST(BufferedFileWriter, PassesEveryPieceOnInOrder) {
  constexpr std::size_t B = WRITE_BUFFER_SIZE;
  const std::vector<std::vector<std::size_t>> sequences = {
      {1},
      {B},
      {B, B, B},
      {B - 1, 1, B},
      {10, B},
      {10, 3 * B + 5, 7},
      {B + 1, B - 1, 2, B},
  };
  test::TempDir directory;
  const std::string file = directory.file("out");
  for (const auto& sizes : sequences) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    BufferedFileWriter writer(fd.get());
    std::string expected;
    for (std::size_t size : sizes) {
      // Every byte tells its place in the file (modulo 251), so a misplaced piece shows.
      std::string piece;
      while (piece.size() < size) {
        piece += static_cast<char>((expected.size() + piece.size()) % 251);
      }
      expected += piece;
      ASSERT_TRUE(writer.write(piece));
    }
    ASSERT_TRUE(writer.flush());
    fd.reset();
    EXPECT_EQ(test::read_file(file), expected);
  }
}

// The hint sizes memory only, so it must not promise more than the file holds.
TEST(FileSource, HintsAtWhatIsLeftOfARegularFileOnly) {
  test::TempDir directory;
  const std::string file = directory.file("feed.xml");
  std::ofstream(file, std::ios::binary) << std::string(10'000, 'x');
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  FileSource source(fd.get());
  EXPECT_EQ(source.size_hint(), 10'000u);
  std::vector<char> buffer(4'000);
  ASSERT_EQ(source.read(buffer), 4'000u);
  EXPECT_EQ(source.size_hint(), 6'000u);

  // A sparse file: its holes are not data to be read into memory.
  const std::string sparse = directory.file("sparse.xml");
  UniqueFd sparse_fd(::open(sparse.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(sparse_fd);
  ASSERT_EQ(::ftruncate(sparse_fd.get(), off_t{1} << 40), 0);
  EXPECT_LT(FileSource(sparse_fd.get()).size_hint().value_or(0), std::size_t{1} << 20);

  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  UniqueFd read_end(pipe_ends[0]);
  UniqueFd write_end(pipe_ends[1]);
  EXPECT_EQ(FileSource(read_end.get()).size_hint(), std::nullopt);
}

}  // namespace
}  // namespace stowlet::feed
