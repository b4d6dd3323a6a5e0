// POST /export: the whole archive as the Netscape bookmark file every browser imports, for the
// owner's page to download. Authorised like POST /search; without an archive it answers 404
// {"status":"error","message":"No archive"} once the token has passed. Runs as work.
#pragma once

#include <string_view>

#include "archive/archive.hpp"
#include "http/answer.hpp"
#include "http/message.hpp"

namespace stowlet::server {

// Field "token". 200 with the bookmark file of every entry, oldest first, as an attachment
// named stowlet.html; "Unable to read archive" (500, logged).
[[nodiscard]] http::Answer handle_export(const http::Request& request, std::string_view private_token,
                                         archive::Archive* archive);

}  // namespace stowlet::server
