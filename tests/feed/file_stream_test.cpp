#include "feed/file_stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace stowlet::feed {
namespace {

// `size` bytes, each telling its place in the whole (modulo 251), so a misplaced piece shows.
std::string numbered_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

void ignore_signal(int) {}

// A timer keeps interrupting the writer while a pipe's reader drains it: write(2) returns after
// part of the bytes, or with EINTR before any, and write_all has to go on from where it was.
TEST(WriteAll, GoesOnAfterPartialAndInterruptedWrites) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  base::UniqueFd read_end(ends[0]);
  base::UniqueFd write_end(ends[1]);
  const std::string bytes = numbered_bytes(4 * 1024 * 1024);  // many times a pipe's buffer

  // Up to the end, or until more came than was written; closing its end then fails a writer
  // that would otherwise wait for good (EPIPE, with SIGPIPE ignored).
  std::string received;
  std::thread reader([&] {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::vector<char> piece(4096);
    while (received.size() <= bytes.size()) {
      const ssize_t count = ::read(read_end.get(), piece.data(), piece.size());
      if (count <= 0) break;
      received.append(piece.data(), static_cast<std::size_t>(count));
    }
    read_end.reset();
  });
  // Without SA_RESTART, so that a blocked write(2) returns.
  struct sigaction action {};
  action.sa_handler = ignore_signal;
  struct sigaction previous {};
  ::sigaction(SIGALRM, &action, &previous);
  const auto previous_pipe = std::signal(SIGPIPE, SIG_IGN);
  const itimerval often{{0, 500}, {0, 500}};
  ::setitimer(ITIMER_REAL, &often, nullptr);
  const auto written = write_all(write_end.get(), bytes, FeedError::Operation::Write);
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  write_end.reset();
  reader.join();
  std::signal(SIGPIPE, previous_pipe);

  ASSERT_TRUE(written) << written.error().text();
  EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes";
}

TEST(WriteAll, FailsWithTheWritesError) {
  test::TempDir directory;
  const std::string file = directory.file("out");
  std::ofstream(file) << "kept";
  base::UniqueFd read_only(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(read_only);
  const auto written = write_all(read_only.get(), "more", FeedError::Operation::Flush);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().operation(), FeedError::Operation::Flush);
  EXPECT_EQ(written.error().text(), "I/O error: Bad file descriptor");
  EXPECT_EQ(test::read_file(file), "kept");
}

TEST(FeedFileReading, ReadsARegularFileWhole) {
  test::TempDir directory;
  const std::string file = directory.file("feed.xml");
  // More than one read and more than the size fstat(2) gave at first: the file grows between
  // opening and reading.
  const std::string first(3 * FILE_READ_SIZE + 5, 'a');
  std::ofstream(file, std::ios::binary) << first;
  auto fd = open_feed_file(file);
  ASSERT_TRUE(fd) << fd.error().text();
  std::ofstream(file, std::ios::binary | std::ios::app) << std::string(FILE_READ_SIZE, 'b');
  std::string bytes = "kept:";
  ASSERT_TRUE(read_rest(fd->get(), bytes));
  EXPECT_EQ(bytes, "kept:" + first + std::string(FILE_READ_SIZE, 'b'));
}

TEST(FeedFileReading, RefusesWhatIsNotARegularFileWithoutBlocking) {
  test::TempDir directory;
  const std::string fifo = directory.file("fifo.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(directory.file("directory.xml"));
  // Larger than any feed may be, without taking the space: a sparse file.
  const std::string sparse = directory.file("sparse.xml");
  {
    base::UniqueFd fd(::open(sparse.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), off_t{1} << 40), 0);
  }

  using Operation = FeedError::Operation;
  struct Case {
    std::string path;
    Operation operation;
    std::string text;
  };
  const Case cases[] = {
      // A FIFO without a writer would block open(2) for good without O_NONBLOCK.
      {fifo, Operation::Open, "I/O error: not a regular file"},
      {"/dev/null", Operation::Open, "I/O error: not a regular file"},
      {directory.file("directory.xml"), Operation::Read, "feed error: I/O error: Is a directory"},
      {sparse, Operation::Size, "I/O error: File too large"},
      {directory.file("absent.xml"), Operation::Open, "I/O error: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto fd = open_feed_file(c.path);
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error().operation(), c.operation);
    EXPECT_EQ(fd.error().text(), c.text);
  }
}

}  // namespace
}  // namespace stowlet::feed
