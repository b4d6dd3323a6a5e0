// POST /import: a file of another tool (or an export) taken into the archive from the owner's
// page. Authorised like POST /search; without an archive it answers 404
// {"status":"error","message":"No archive"} once the token has passed. Runs as work.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

#include "archive/archive.hpp"
#include "http/answer.hpp"
#include "http/message.hpp"

namespace stowlet::server {

// The largest /import body (the urlencoded form): the page's file and the fields beside it.
// Larger files go through the `stowlet import` command.
inline constexpr std::size_t IMPORT_BODY_LIMIT = 16 * 1024 * 1024;
// Problems an /import answer lists; the summary counts them all.
inline constexpr std::size_t MAX_LISTED_PROBLEMS = 100;

// Fields "token", "file" (the file's text) and "name" (its name, for the problems). 200 with
// {"status":"ok","summary":SUMMARY,"problems":["NAME:N: why",...]}; 413 with a message that
// names the command for a body over IMPORT_BODY_LIMIT; "Missing file" (400); "Another import
// is running" (503) while one is, once the token has passed; "Unable to write archive" (500, logged). The body leaves
// `request` for the work; `importing` lets one import run at a time, so that no more than
// one such body waits in memory outside the body budget.
[[nodiscard]] http::Answer handle_import(http::Request& request, std::string_view private_token,
                                         archive::Archive* archive, std::atomic<bool>& importing);

}  // namespace stowlet::server
