#include "http/internal/response_writer.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>

#include <boost/asio/error.hpp>

#include "base/number.hpp"

namespace stowlet::http {
namespace {

// RFC 9112 section 7.1: a chunk is its size in hex, CRLF, the data and CRLF; the last chunk is
// a zero size line and, with no trailer fields, an empty line.
constexpr std::string_view LAST_CHUNK = "0\r\n\r\n";

// A file body up to this size follows the head in the same segments (MSG_MORE on the head): a
// feed then costs one segment less, about a tenth of the CPU per answer of the 500 KB feed
// compressed (108 KB). A larger one lets the head go out alone first, so that the client is
// already reading while the file streams: holding back the head cost the 2 MB feed a fifth more
// (bench/README.md).
constexpr std::uint64_t COALESCE_LIMIT = 512 * 1024;

std::uint64_t body_length(const Response& response) {
  if (const auto* text = std::get_if<std::string>(&response.body)) return text->size();
  if (const auto* file = std::get_if<FileBody>(&response.body)) return file->size;
  if (const auto* shared = std::get_if<SharedFileBody>(&response.body); shared && shared->file) return shared->size;
  return 0;
}

std::error_code last_error() { return {errno, std::system_category()}; }

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

ResponseWriter::ResponseWriter(const Request& request, Response response, std::string_view date,
                               ConnectionHeader connection)
    : response_(std::move(response)) {
  const auto length = body_length(response_);
  const auto plan = plan_response(request, response_.status, length);
  head_ = serialize_head(request.version, response_.status, date, response_.headers, plan.framing, length, connection);
  if (!plan.send_body) return;
  if (plan.framing == Framing::Chunked) {
    if (length == 0) {
      tail_ = LAST_CHUNK;
      return;
    }
    base::append_number(head_, length, 16);
    head_.append("\r\n");
    tail_ = CHUNKED_BODY_END;
  }
  if (const auto* text = std::get_if<std::string>(&response_.body)) text_ = *text;
  if (const auto* file = std::get_if<FileBody>(&response_.body); file && file->size > 0) {
    file_ = file->fd.get();
    file_size_ = file->size;
  }
  if (const auto* shared = std::get_if<SharedFileBody>(&response_.body); shared && shared->file && shared->size > 0) {
    file_ = shared->file->get();
    file_size_ = shared->size;
    // The file sends the end of the chunk too: one sendfile(2) after the head, no send after it.
    if (!tail_.empty() && shared->chunked_end_follows) {
      file_size_ += tail_.size();
      tail_ = {};
    }
  }
}

std::expected<bool, std::error_code> ResponseWriter::write_some(int socket) {
  const std::uint64_t head_end = head_.size() + text_.size();
  const std::uint64_t file_end = head_end + file_size_;
  const std::uint64_t end = file_end + tail_.size();
  while (sent_ < end) {
    ssize_t written = 0;
    if (sent_ < head_end || (file_size_ == 0)) {
      // Everything held in memory up to the file, or to the end when there is none, goes in
      // one sendmsg; MSG_MORE lets the kernel fill the last segment from a small file.
      std::array<iovec, 3> vectors{};
      std::size_t count = 0;
      std::uint64_t skip = sent_;
      const std::array<std::string_view, 3> pieces{head_, text_, file_size_ == 0 ? tail_ : std::string_view()};
      for (const auto piece : pieces) {
        if (skip >= piece.size()) {
          skip -= piece.size();
          continue;
        }
        vectors[count++] = {const_cast<char*>(piece.data() + skip), piece.size() - skip};
        skip = 0;
      }
      msghdr message{};
      message.msg_iov = vectors.data();
      message.msg_iovlen = count;
      const bool coalesce = file_size_ > 0 && file_size_ <= COALESCE_LIMIT;
      written = ::sendmsg(socket, &message, MSG_NOSIGNAL | (coalesce ? MSG_MORE : 0));
    } else if (sent_ < file_end) {
      auto offset = static_cast<off_t>(sent_ - head_end);
      written = ::sendfile(socket, file_, &offset, file_end - sent_);
      if (written == 0) return std::unexpected(boost::system::error_code(boost::asio::error::eof));
    } else {
      const auto rest = tail_.substr(sent_ - file_end);
      written = ::send(socket, rest.data(), rest.size(), MSG_NOSIGNAL);
    }
    if (written < 0) {
      if (errno == EINTR) continue;
      if (would_block(errno)) return false;
      return std::unexpected(last_error());
    }
    sent_ += static_cast<std::uint64_t>(written);
  }
  return true;
}

}  // namespace stowlet::http
