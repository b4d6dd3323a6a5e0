/*
 * Drives a ResponseWriter over a socket pair with small buffers, so that a long response reaches
 * the reader in pieces and the received bytes can be compared with the expected ones. write_all
 * alternates write_some with draining the reader, because a full socket makes write_some return
 * false until room appears. The tests cover text and file bodies under both framings, a peer that
 * stops reading and then closes, and a file that ends before its declared size.
 */
#include "http/internal/response_writer.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <boost/asio/error.hpp>

#include "base/unique_fd.hpp"
#include "support/process.hpp"

namespace stowlet::http {
namespace {

// A connected pair of stream sockets whose writing end is non-blocking and holds little, so
// that a response goes out in many partial writes.
struct SocketPair {
  SocketPair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // Each descriptor gets an owner at once; a test can then close one end early with reset, as
    // the broken pipe case does.
    writer.reset(fds[0]);
    reader.reset(fds[1]);
    // Far below the 200000-byte bodies used here, so one write cannot finish them. Only the
    // writing end is made non-blocking; the reader asks for that on each recv instead.
    const int small = 4096;
    ::setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(reader.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::fcntl(writer.get(), F_SETFL, ::fcntl(writer.get(), F_GETFL) | O_NONBLOCK);
  }
  // Everything the reader can take without waiting.
  std::string drain() const {
    std::string bytes;
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::recv(reader.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      // Zero means the peer closed; a negative result covers an empty buffer as well as other
      // errors. Either way the bytes gathered so far are the answer.
      if (got <= 0) return bytes;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  }
  base::UniqueFd writer;
  base::UniqueFd reader;
};

Request get(unsigned version = 11) {
  Request request;
  request.method = "GET";
  request.target = "/";
  request.version = version;
  return request;
}

// Writes until done, draining the reader between partial writes; bounded in rounds.
std::string write_all(ResponseWriter& writer, SocketPair& pair, int& partial_writes) {
  // The counter passed in is added to but not reset, so callers start it at zero.
  std::string received;
  for (int round = 0; round < 100000; ++round) {
    const auto done = writer.write_some(pair.writer.get());
    EXPECT_TRUE(done) << done.error().message();
    if (!done) return received;
    // Makes room for the next round; without it write_some would go on returning false until the
    // rounds run out.
    received += pair.drain();
    if (*done) return received + pair.drain();
    ++partial_writes;
  }
  // The bound turns a writer that makes no progress into a failed test instead of a hang.
  ADD_FAILURE() << "never finished";
  return received;
}

TEST(ResponseWriter, FinishesAcrossPartialWritesWithTheExactBytes) {
  test::TempDir directory;
  const std::string content(200000, 'f');
  const std::string path = directory.file("feed.xml");
  std::ofstream(path, std::ios::binary) << content;
  const struct {
    int line;
    unsigned version;
    bool file;
    std::string framing;  // what separates the head from the body, and what ends it
  } cases[] = {
      // As long as this, a body goes chunked to HTTP/1.1 and with its length to HTTP/1.0.
      {__LINE__, 11, false, "chunked"},
      {__LINE__, 11, true, "chunked"},
      {__LINE__, 10, false, "Content-Length"},
      {__LINE__, 10, true, "Content-Length"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    SocketPair pair;
    Response response = Response::text(content);
    // Opened anew for each row, since the response takes the descriptor over.
    if (row.file) response.body = FileBody{base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), content.size()};
    ResponseWriter writer(get(row.version), std::move(response), "D", ConnectionHeader::None);
    int partial_writes = 0;
    const std::string received = write_all(writer, pair, partial_writes);
    // At least two interruptions, so the writer had to resume from where it left off more than
    // once.
    EXPECT_GT(partial_writes, 1);
    const auto head_end = received.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    const std::string head = received.substr(0, head_end + 4);
    const std::string body = received.substr(head_end + 4);
    if (row.framing == "chunked") {
      EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;
      // The body is a single chunk: its size in hex (200000 is 0x30d40), the content, then the
      // zero chunk that ends it. Comparing inside EXPECT_TRUE keeps a failure from printing the
      // whole body.
      EXPECT_TRUE(body == "30d40\r\n" + content + "\r\n0\r\n\r\n") << body.size() << " bytes";
    } else {
      EXPECT_NE(head.find("Content-Length: 200000\r\n"), std::string::npos) << head;
      EXPECT_TRUE(body == content) << body.size() << " bytes";
    }
    // The count takes in the head and the chunk framing, not just the content.
    EXPECT_EQ(writer.bytes_sent(), received.size());
  }
}

TEST(ResponseWriter, APeerThatStopsReadingStallsItAndOneThatLeavesFailsIt) {
  SocketPair pair;
  ResponseWriter writer(get(), Response::text(std::string(200000, 't')), "D", ConnectionHeader::None);
  // The result equals false only when it holds a value, so an error here would fail the assertion
  // too.
  ASSERT_EQ(writer.write_some(pair.writer.get()), false);
  const auto sent = writer.bytes_sent();
  EXPECT_GT(sent, 0u);
  // Nothing read: nothing more goes out, and no error either.
  EXPECT_EQ(writer.write_some(pair.writer.get()), false);
  EXPECT_EQ(writer.bytes_sent(), sent);
  pair.reader.reset();
  // The failure has to come back as a value: a SIGPIPE left at its default action would end the
  // test process.
  const auto failed = writer.write_some(pair.writer.get());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::errc::broken_pipe) << failed.error().message();
}

TEST(ResponseWriter, AFileShorterThanItsSizeIsAnError) {
  test::TempDir directory;
  const std::string path = directory.file("short.xml");
  std::ofstream(path, std::ios::binary) << "only this";
  SocketPair pair;
  Response response;
  // Declares 100 bytes where the file holds 9. The head and those 9 fit the socket, so the first
  // write_some already meets the end of the file with 91 bytes owing.
  response.body = FileBody{base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), 100};
  ResponseWriter writer(get(), std::move(response), "D", ConnectionHeader::None);
  const auto done = writer.write_some(pair.writer.get());
  ASSERT_FALSE(done);
  // Converted through Boost's error_code so that the category matches as well as the number.
  EXPECT_EQ(done.error(), std::error_code(boost::system::error_code(boost::asio::error::eof)));
}

}  // namespace
}  // namespace stowlet::http
