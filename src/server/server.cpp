#include "server/server.hpp"

#include "base/log.hpp"
#include "feed/feed.hpp"
#include "http/http_server.hpp"
#include "server/access_log.hpp"
#include "server/add_endpoint.hpp"
#include "server/feed_endpoint.hpp"
#include "server/form_intake.hpp"
#include "server/info_endpoint.hpp"
#include "server/pages.hpp"
#include "server/remove_endpoint.hpp"
#include "server/socket_address.hpp"
#include "server/stow_page.hpp"
#include "server/web_app.hpp"

namespace stowlet::server {
namespace {

// Errors that only say the client went away; not worth a record.
bool client_went_away(const std::error_code& error) {
  return error == std::errc::broken_pipe || error == std::errc::connection_reset ||
         error == std::errc::connection_aborted || error == std::errc::connection_refused;
}

}  // namespace

std::expected<std::shared_ptr<Server>, std::string> Server::create(std::string address, std::uint16_t port,
                                                                   std::string private_token,
                                                                   std::string feed_token,
                                                                   std::filesystem::path feed_path,
                                                                   PageFetcher fetcher, ServerOptions options) {
  // The form endpoints refuse a body past MAX_BODY_SIZE; one byte more is all they need to see.
  options.body_limit = MAX_BODY_SIZE + 1;
  http::Hooks hooks;
  hooks.reads_body = &Server::reads_body;
  hooks.send_failed = [](const std::error_code& error) {
    if (!client_went_away(error)) STOWLET_ERROR(log::SERVER, "Failed to send response: {}", error.message());
  };
  auto http = http::HttpServer::bind(address, port, options, std::move(hooks));
  if (!http) return std::unexpected(std::move(http.error()));
  return std::make_shared<Server>(Token{}, std::move(private_token), "/feed/" + feed_token, std::move(feed_path),
                                  std::move(fetcher), std::move(*http));
}

Server::Server(Token, std::string private_token, std::string feed_path, std::filesystem::path file,
               PageFetcher fetcher, std::unique_ptr<http::HttpServer> http)
    : private_token_(std::move(private_token)),
      feed_path_(std::move(feed_path)),
      http_(std::move(http)),
      fetcher_(std::move(fetcher)) {
  feed_file_.path = std::move(file);
}

Server::~Server() = default;

boost::asio::ip::tcp::endpoint Server::local_endpoint() const { return http_->local_endpoint(); }

void Server::stop() { http_->stop(); }

std::size_t Server::queued_requests() const { return http_->queued(); }

http::Response Server::route(http::Request& request) {
  // Method and target are compared byte for byte: no decoding, no normalisation.
  if (request.method == "GET") {
    if (request.target == "/") return handle_index(request, http_->local_endpoint());
    if (request.target == feed_path_) return handle_feed(request, feed_file_);
    // The share target's link comes in the query.
    if (is_stow_target(request.target)) return handle_stow(request);
    if (request.target == WEB_APP_MANIFEST_TARGET) return handle_web_app_manifest();
    if (request.target == ICON_192_TARGET) return handle_icon_192();
    if (request.target == ICON_512_TARGET) return handle_icon_512();
  } else if (request.method == "POST") {
    if (request.target == "/add") return handle_add(request, private_token_, fetcher_, feed_file_);
    if (request.target == "/remove") return handle_remove(request, private_token_, feed_file_);
    if (request.target == "/info") return handle_info(request, private_token_);
  }
  return handle_not_found();
}

bool Server::reads_body(const http::Request& request) {
  if (request.method != "POST" ||
      (request.target != "/add" && request.target != "/remove" && request.target != "/info")) {
    return false;
  }
  return check_content_type(request).has_value();
}

void Server::run() {
  STOWLET_INFO(log::SERVER, "Feed trimming policy: Min entries: {}, trim age: {} days", feed::MIN_ENTRIES,
               std::chrono::duration_cast<std::chrono::days>(feed::TRIM_AGE).count());
  STOWLET_INFO(log::SERVER, "Feed available at: http://{}/feed/{}", format_socket_address(http_->local_endpoint()),
               FEED_TOKEN_PLACEHOLDER);
  const std::string_view feed_token = std::string_view(feed_path_).substr(std::string_view("/feed/").size());
  while (auto exchange = http_->next()) {
    auto& request = exchange->request();
    auto response = route(request);
    log_request(request, response.status, feed_token);
    // The component sends it and reports a failure through the hook set in create().
    exchange->send(std::move(response));
  }
  // Sends in progress get at most the transfer time-out to finish.
  (void)http_->wait_for_sends(http_->options().transfer_timeout);
}

}  // namespace stowlet::server
