/*
 * Ties the HTTP component to the endpoints. Server::create builds the Server, gives the component
 * hooks that call back into it, binds the port and brings the archive up to date with the feed;
 * run then serves until stop. The constructor fills a route table, and each hook looks the request
 * up there with find_route, so the decision to read a body, its size limit, the handler and the
 * form of a busy answer all come from the same row. The feed store, its compressed form and the
 * archive are shared by the handlers.
 */
#include "server/server.hpp"

#include <cassert>

#include "base/log.hpp"
#include "server/internal/log_target.hpp"
#include "feed/feed.hpp"
#include "http/http_server.hpp"
#include "server/internal/access_log.hpp"
#include "server/internal/add_endpoint.hpp"
#include "server/internal/archive_sync.hpp"
#include "server/internal/export_endpoint.hpp"
#include "server/internal/feed_endpoint.hpp"
#include "server/internal/form_intake.hpp"
#include "server/internal/gzip.hpp"
#include "server/internal/import_endpoint.hpp"
#include "server/internal/info_endpoint.hpp"
#include "server/internal/list_endpoint.hpp"
#include "server/internal/pages.hpp"
#include "server/internal/unavailable.hpp"
#include "server/internal/remove_endpoint.hpp"
#include "server/internal/search_endpoint.hpp"
#include "server/internal/socket_address.hpp"
#include "server/internal/stow_page.hpp"
#include "server/internal/web_app.hpp"

namespace stowlet::server {
namespace {

constexpr std::string_view FEED_PREFIX = "/feed/";

// Errors that only say the client went away; not worth a record.
bool client_went_away(const std::error_code& error) {
  // Comparing with std::errc goes through error conditions, so a platform's own codes for these
  // failures match too.
  return error == std::errc::broken_pipe || error == std::errc::connection_reset ||
         error == std::errc::connection_aborted || error == std::errc::connection_refused;
}

}  // namespace

std::expected<std::shared_ptr<Server>, http::BindError> Server::create(
    std::string address, std::uint16_t port, std::string private_token, std::string feed_token,
    std::filesystem::path feed_path, PageFetcher fetcher, ServerOptions options, Compressor compress,
    std::shared_ptr<archive::Archive> archive) {
  if (!compress) compress = gzip;
  auto server = std::make_shared<Server>(Token{}, std::move(private_token), std::move(feed_token), std::move(feed_path),
                                         std::move(fetcher), std::move(compress), std::move(archive));
  // Replaces whatever limit the caller's options held; the body_limit hook can still answer with a
  // route's own.
  options.body_limit = MAX_BODY_SIZE;
  http::Hooks hooks;
  // The component calls these only while run() runs, on its event loop; the Server outlives it.
  Server* const self = server.get();
  // The hooks hold a plain pointer because the Server owns the component that keeps them; a shared
  // pointer here would form a cycle and neither would be freed.
  hooks.reads_body = [self](const http::Request& request) { return self->reads_body(request); };
  hooks.body_limit = [self](const http::Request& request) { return self->body_limit(request); };
  hooks.dispatch = [self](http::Request& request) { return self->dispatch(request); };
  hooks.responding = [self](const http::Request& request, const http::Response& response) {
    log_request(request, response.status, self->feed_token());
  };
  hooks.unavailable = [self](const http::Request& request, http::Unavailable reason) {
    return self->unavailable(request, reason);
  };
  // The access-log record of the request follows, with its 500.
  hooks.handler_failed = [](const http::Request&, std::string_view what) {
    STOWLET_ERROR(LOG_TARGET, "Request handler failed: {}", what);
  };
  hooks.send_failed = [](const std::error_code& error) {
    if (!client_went_away(error)) STOWLET_ERROR(LOG_TARGET, "Failed to send response: {}", error.message());
  };
  auto http = http::HttpServer::bind(address, port, options, std::move(hooks));
  if (!http) return std::unexpected(std::move(http.error()));
  // http_ is empty until here, so local_endpoint, run and stop may be called only on a Server that
  // create has returned.
  server->http_ = std::move(*http);
  if (server->archive_) {
    // At start the archive catches up with the feed: a write that failed or never happened
    // (the process ended between the feed's save and the archive's) is made whole.
    const auto read = server->store_.read([&](const feed::Feed& feed) { take_in_feed(*server->archive_, feed); });
    // An unreadable feed is logged but does not keep the service from starting.
    if (!read) STOWLET_ERROR(LOG_TARGET, "Unable to read feed file: {}", read.error().text());
  }
  return server;
}

// Members are initialised in the order of their declaration, not of this list. compressed_ reads
// file before store_ moves it away, so compressed_ must stay declared before store_. The callback
// and the routes capture this, so the object must not be moved or copied.
Server::Server(Token, std::string private_token, std::string feed_token, std::filesystem::path file,
               PageFetcher fetcher, Compressor compress, std::shared_ptr<archive::Archive> archive)
    : private_token_(std::move(private_token)),
      feed_path_(std::string(FEED_PREFIX) + feed_token),
      compressed_(file, std::move(compress)),
      archive_(std::move(archive)),
      // Each saved version is compressed right away, before its first reader asks, and the
      // archive takes in what it lacks, in the order of the saves.
      store_(std::move(file),
             [this](const feed::FileIdentity& saved, const feed::Feed& feed) {
               compressed_.saved(saved);
               if (archive_) hand_in_feed(*archive_, feed);
             }),
      fetcher_(std::move(fetcher)) {
  // Method and target are compared byte for byte: no decoding, no normalisation. Everything
  // else gets the not-found page.
  using Request = const http::Request&;
  // Each row gives method, target, matching, body, when the handler may run, and the handler; the
  // form of a busy answer and a body limit are optional. Rows marked AsWork may return work or a
  // finished response, rows marked Now only a response. feed_path_ is already set here, as the
  // members are initialised before this body.
  routes_ = {
      {"GET", "/", Match::Exact, Body::None, Runs::Now,
       [this](Request request) { return handle_index(request, http_->local_endpoint()); }},
      {"GET", feed_path_, Match::Exact, Body::None, Runs::Now,
       [this](Request request) { return handle_feed(request, store_, compressed_); }},
      // The web app's share target: the shared link comes in the query.
      {"GET", std::string(STOW_TARGET), Match::QueryAllowed, Body::None, Runs::Now,
       [](Request request) { return handle_stow(request); }},
      {"GET", std::string(WEB_APP_MANIFEST_TARGET), Match::Exact, Body::None, Runs::Now,
       [](Request) { return handle_web_app_manifest(); }},
      {"GET", std::string(ICON_192_TARGET), Match::Exact, Body::None, Runs::Now,
       [](Request) { return handle_icon_192(); }},
      {"GET", std::string(ICON_512_TARGET), Match::Exact, Body::None, Runs::Now,
       [](Request) { return handle_icon_512(); }},
      {"GET", std::string(QRCODE_SCRIPT_TARGET), Match::Exact, Body::None, Runs::Now,
       [](Request) { return handle_qrcode_script(); }},
      {"POST", "/add", Match::Exact, Body::Form, Runs::AsWork,
       [this](Request request) {
         // The token comes from the source that stop() triggers, so stopping the service reaches a
         // page fetch under way.
         return handle_add(request, private_token_, fetcher_, stopping_.get_token(), store_);
       }},
      {"POST", "/remove", Match::Exact, Body::Form, Runs::AsWork,
       [this](Request request) { return handle_remove(request, private_token_, store_, archive_.get()); }},
      {"POST", "/info", Match::Exact, Body::Form, Runs::Now,
       [this](Request request) { return handle_info(request, private_token_); }, Answers::Json},
      {"POST", "/list", Match::Exact, Body::Form, Runs::AsWork,
       [this](Request request) { return handle_list(request, private_token_, store_); }, Answers::Json},
      {"POST", "/search", Match::Exact, Body::Form, Runs::AsWork,
       [this](Request request) { return handle_search(request, private_token_, archive_.get()); }, Answers::Json},
      {"POST", "/entry", Match::Exact, Body::Form, Runs::AsWork,
       [this](Request request) { return handle_entry(request, private_token_, archive_.get()); }, Answers::Json},
      {"POST", "/import", Match::Exact, Body::Form, Runs::AsWork,
       [this](http::Request& request) { return handle_import(request, private_token_, archive_.get(), importing_); },
       Answers::Json, IMPORT_BODY_LIMIT},
      {"POST", "/export", Match::Exact, Body::Form, Runs::AsWork,
       [this](Request request) { return handle_export(request, private_token_, archive_.get()); }, Answers::Json},
  };
}

Server::~Server() = default;

boost::asio::ip::tcp::endpoint Server::local_endpoint() const { return http_->local_endpoint(); }

void Server::stop() {
  // Stop is requested on the token first, so work that watches it can begin to end before the HTTP
  // component is told to stop.
  stopping_.request_stop();
  http_->stop();
}

// Cuts the prefix off the stored path: "/feed/abc" gives "abc". The view points into feed_path_
// and is valid only as long as the Server.
std::string_view Server::feed_token() const { return std::string_view(feed_path_).substr(FEED_PREFIX.size()); }

const Server::Route* Server::find_route(const http::Request& request) const {
  const std::string_view target = request.target;
  for (const auto& route : routes_) {
    // A known target under another method is passed over, so GET on "/add" ends in the not-found
    // page.
    if (route.method != request.method) continue;
    if (target == route.target) return &route;
    // Equal targets were handled above, so a target that starts with the route's is longer and the
    // index is in range. With "/stow", index 5 is '?' in "/stow?url=x" and matches, but 'a' in
    // "/stowaway" and does not.
    if (route.match == Match::QueryAllowed && target.starts_with(route.target) && target[route.target.size()] == '?') {
      return &route;
    }
  }
  return nullptr;
}

bool Server::reads_body(const http::Request& request) const {
  const Route* route = find_route(request);
  // A form with a content type that check_content_type refuses is not worth reading, so its body
  // is declined here.
  return route != nullptr && route->body == Body::Form && check_content_type(request).has_value();
}

std::size_t Server::body_limit(const http::Request& request) const {
  const Route* route = find_route(request);
  // A limit of 0 in the row means that the route has none of its own.
  return route != nullptr && route->body_limit != 0 ? route->body_limit : MAX_BODY_SIZE;
}

http::Answer Server::dispatch(http::Request& request) const {
  const Route* route = find_route(request);
  if (route == nullptr) return handle_not_found();
  auto answer = route->handle(request);
  // Catches a row marked Now whose handler returns work. An AsWork row passes either way, since
  // its refusals are finished responses.
  assert(route->runs == Runs::AsWork || std::holds_alternative<http::Response>(answer));
  return answer;
}

http::Response Server::unavailable(const http::Request& request, http::Unavailable reason) const {
  const Route* route = find_route(request);
  // A target without a route gets the plain-text form.
  if (route != nullptr && route->answers == Answers::Json) return json_unavailable_answer(reason);
  return unavailable_answer(reason);
}

void Server::run() {
  STOWLET_INFO(LOG_TARGET, "Feed trimming policy: Min entries: {}, trim age: {} days", feed::MIN_ENTRIES,
               std::chrono::duration_cast<std::chrono::days>(feed::TRIM_AGE).count());
  // The placeholder stands where the feed token would be, which keeps the token out of the log.
  STOWLET_INFO(LOG_TARGET, "Feed available at: http://{}/feed/{}", format_socket_address(http_->local_endpoint()),
               FEED_TOKEN_PLACEHOLDER);
  http_->run();
}

}  // namespace stowlet::server
