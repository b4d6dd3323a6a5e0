/*
 * Runs the token command against temporary files standing in for stdout and stderr, checking its
 * exit status and what each stream received.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "support/files.hpp"

#include "main/internal/commands.hpp"

namespace stowlet::main {
namespace {

using test::drain;

TEST(GenToken, PrintsOneTokenLine) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(run_gen_token(out, err), 0);
  const std::string printed = drain(out);
  EXPECT_EQ(drain(err), "");
  // Asserted, since back() on an empty string is undefined.
  ASSERT_EQ(printed.size(), 33u);
  EXPECT_EQ(printed.back(), '\n');
  // Index 32 is the newline, so the 32 characters before it all belong to the alphabet.
  EXPECT_EQ(printed.find_first_not_of(base::ID_ALPHABET), 32u);
}

TEST(GenToken, FailingRandomSourcePrintsNoToken) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const base::ByteSource failing = [](std::span<std::uint8_t>) -> std::expected<void, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::function_not_supported));
  };
  EXPECT_EQ(run_gen_token(out, err, failing), 1);
  // The error goes to the other stream, so captured output never holds a message in place of a
  // token.
  EXPECT_EQ(drain(out), "");
  EXPECT_NE(drain(err).find("Unable to generate a token"), std::string::npos);
}

}  // namespace
}  // namespace stowlet::main
