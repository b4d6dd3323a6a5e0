#include "feed/file_stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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

TEST(FeedFileReading, ReadsARegularFileWhole) {
  test::TempDir directory;
  const std::string file = directory.file("feed.xml");
  // More than one read and more than the size fstat(2) gave at first: the file grows between
  // opening and reading.
  const std::string first(3 * READ_SIZE + 5, 'a');
  std::ofstream(file, std::ios::binary) << first;
  auto fd = open_feed_file(file);
  ASSERT_TRUE(fd) << fd.error().text();
  std::ofstream(file, std::ios::binary | std::ios::app) << std::string(READ_SIZE, 'b');
  std::string bytes = "kept:";
  ASSERT_TRUE(read_rest(fd->get(), bytes));
  EXPECT_EQ(bytes, "kept:" + first + std::string(READ_SIZE, 'b'));
}

TEST(FeedFileReading, RefusesWhatIsNotARegularFileWithoutBlocking) {
  test::TempDir directory;
  const std::string fifo = directory.file("fifo.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(directory.file("directory.xml"));
  // Larger than any feed may be, without taking the space: a sparse file.
  const std::string sparse = directory.file("sparse.xml");
  {
    UniqueFd fd(::open(sparse.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), off_t{1} << 40), 0);
  }

  const std::pair<std::string, std::string> cases[] = {
      // A FIFO without a writer would block open(2) for good without O_NONBLOCK.
      {fifo, "I/O error: not a regular file"},
      {"/dev/null", "I/O error: not a regular file"},
      {directory.file("directory.xml"), "feed error: I/O error: Is a directory"},
      {sparse, "I/O error: File too large"},
      {directory.file("absent.xml"), "I/O error: No such file or directory"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    auto fd = open_feed_file(path);
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error().text(), text);
  }
}

}  // namespace
}  // namespace stowlet::feed
