/*
 * Tests how port text is parsed and how the configuration is read from environment variables,
 * including the error texts and which mistake is reported first. Each configuration case sets its
 * variables through a ScopedEnvironment, calls Config::from_env while that object lives, and
 * flattens the result into one string to compare. The environment belongs to the whole process, so
 * the cases have to run one after another.
 */
#include "main/internal/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace stowlet::main {
namespace {

// Exactly the shortest length accepted: a row below shows 31 bytes refused.
const std::string TOKEN_A(32, 'a');
const std::string TOKEN_B = "0123456789012345678901234567890123456789";  // 40 bytes

// Sets exactly the given STOWLET_ variables for one test and clears them afterwards.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
    // Drops what the shell running the tests may have set, which would otherwise hide the
    // defaults.
    clear();
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvironment() { clear(); }

 private:
  static void clear() {
    // A variable that from_env reads has to be listed here, or its value would carry over from one
    // case to the next.
    for (const char* name :
         {"STOWLET_ADDRESS", "STOWLET_PORT", "STOWLET_PRIVATE_TOKEN", "STOWLET_FEED_TOKEN", "STOWLET_CONTENT"}) {
      ::unsetenv(name);
    }
  }
};

TEST(Config, PortRules) {
  struct Case {
    std::string text;
    // Empty when the text is refused.
    std::optional<std::uint16_t> port;
  };
  // One optional plus, then digits only, with no blanks on either side. The limit is on the value
  // and not the length: a long run of zeros before 8001 is fine, while 65536 and a number too big
  // for common integer types are refused. Zero is a valid port.
  const std::vector<Case> cases = {
      {"80", 80},
      {"+80", 80},
      {"080", 80},
      {"0", 0},
      {"65535", 65535},
      {"65536", {}},
      {"-1", {}},
      {"abc", {}},
      {"80 ", {}},
      {" 80", {}},
      {"", {}},
      {"+", {}},
      {"++80", {}},
      {"99999999999999999999", {}},
      {"0000000000000000008001", 8001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_port(c.text), c.port);
  }
}

TEST(Config, ReadsTokensAddressAndPort) {
  struct Case {
    int line;
    std::map<std::string, std::string> environment;
    std::string expected;  // "address port private feed" or the error text
  };
  // Sixteen characters of two bytes each make 32 bytes. The token is accepted, which shows that
  // length is counted in bytes and not in characters.
  const std::string two_byte_16 = [] {
    std::string text;
    for (int i = 0; i < 16; ++i) text += "\xC3\xA9";
    return text;
  }();
  // The private token is judged before the feed token, so with both empty only the first is named;
  // empty counts as too short, not as unset. Tokens are kept untrimmed, and one that merely
  // extends the other by a letter counts as different. Address and port are treated more
  // leniently: invalid UTF-8 or a malformed port such as "80 " gives the default, where a token
  // that is not UTF-8 is an error. An empty address is kept as it is.
  const std::vector<Case> cases = {
      {__LINE__, {}, "STOWLET_PRIVATE_TOKEN environment variable is not set"},
      {__LINE__, {{"STOWLET_PRIVATE_TOKEN", TOKEN_A}}, "STOWLET_FEED_TOKEN environment variable is not set"},
      {__LINE__,
       {{"STOWLET_PRIVATE_TOKEN", TOKEN_A}, {"STOWLET_FEED_TOKEN", std::string(31, 'b')}},
       "STOWLET_FEED_TOKEN is too short"},
      {__LINE__, {{"STOWLET_PRIVATE_TOKEN", ""}, {"STOWLET_FEED_TOKEN", ""}}, "STOWLET_PRIVATE_TOKEN is too short"},
      {__LINE__,
       {{"STOWLET_PRIVATE_TOKEN", std::string(32, '\xFF')}, {"STOWLET_FEED_TOKEN", TOKEN_A}},
       "STOWLET_PRIVATE_TOKEN environment variable is not valid utf-8"},
      {__LINE__,
       {{"STOWLET_PRIVATE_TOKEN", TOKEN_A}, {"STOWLET_FEED_TOKEN", TOKEN_B}},
       "127.0.0.1 8001 " + TOKEN_A + " " + TOKEN_B},
      {__LINE__,
       {{"STOWLET_PRIVATE_TOKEN", TOKEN_A}, {"STOWLET_FEED_TOKEN", TOKEN_A}},
       "STOWLET_PRIVATE_TOKEN and STOWLET_FEED_TOKEN must differ"},
      {__LINE__,
       {{"STOWLET_PRIVATE_TOKEN", TOKEN_B}, {"STOWLET_FEED_TOKEN", TOKEN_B}, {"STOWLET_PORT", "80"}},
       "STOWLET_PRIVATE_TOKEN and STOWLET_FEED_TOKEN must differ"},
      {__LINE__,
       {{"STOWLET_PRIVATE_TOKEN", TOKEN_A}, {"STOWLET_FEED_TOKEN", TOKEN_A + "a"}},
       "127.0.0.1 8001 " + TOKEN_A + " " + TOKEN_A + "a"},
      {__LINE__,
       {{"STOWLET_PRIVATE_TOKEN", two_byte_16}, {"STOWLET_FEED_TOKEN", " " + TOKEN_A + "\n"}},
       "127.0.0.1 8001 " + two_byte_16 + "  " + TOKEN_A + "\n"},
      {__LINE__,
       {{"STOWLET_PRIVATE_TOKEN", TOKEN_A},
        {"STOWLET_FEED_TOKEN", TOKEN_B},
        {"STOWLET_ADDRESS", ""},
        {"STOWLET_PORT", "80 "}},
       " 8001 " + TOKEN_A + " " + TOKEN_B},
      {__LINE__,
       {{"STOWLET_PRIVATE_TOKEN", TOKEN_A},
        {"STOWLET_FEED_TOKEN", TOKEN_B},
        {"STOWLET_ADDRESS", "localhost"},
        {"STOWLET_PORT", "+080"}},
       "localhost 80 " + TOKEN_A + " " + TOKEN_B},
      {__LINE__,
       {{"STOWLET_PRIVATE_TOKEN", TOKEN_A},
        {"STOWLET_FEED_TOKEN", TOKEN_B},
        {"STOWLET_ADDRESS", "\xFF"},
        {"STOWLET_PORT", "\xFF"}},
       "127.0.0.1 8001 " + TOKEN_A + " " + TOKEN_B},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Needs a name: a temporary would clear the variables again before from_env runs.
    ScopedEnvironment environment(c.environment);
    const auto config = Config::from_env();
    // One string for either outcome lets successes and errors share a column. A space at the start
    // of a token shows up next to the separator, hence the double space in one row.
    const std::string got = config ? config->address + " " + std::to_string(config->port) + " " +
                                         config->private_token + " " + config->feed_token
                                   : config.error().text();
    EXPECT_EQ(got, c.expected);
  }
}

TEST(Config, ReadsTheContentChoiceAfterTheTokens) {
  struct Case {
    int line;
    std::map<std::string, std::string> environment;
    std::string expected;  // "none", "readable" or the error text
  };
  const std::map<std::string, std::string> tokens = {{"STOWLET_PRIVATE_TOKEN", TOKEN_A},
                                                     {"STOWLET_FEED_TOKEN", TOKEN_B}};
  // Copies the valid tokens on each call, so that the content value is the only thing that can
  // fail and no row changes another.
  const auto with_content = [&](std::string value) {
    auto environment = tokens;
    environment["STOWLET_CONTENT"] = std::move(value);
    return environment;
  };
  // The match is exact in case and blanks. An empty value is refused too, although leaving the
  // variable unset means none.
  const std::string not_a_choice = "STOWLET_CONTENT must be none or readable";
  const std::vector<Case> cases = {
      {__LINE__, tokens, "none"},
      {__LINE__, with_content("none"), "none"},
      {__LINE__, with_content("readable"), "readable"},
      {__LINE__, with_content("Readable"), not_a_choice},
      {__LINE__, with_content("readable "), not_a_choice},
      {__LINE__, with_content(""), not_a_choice},
      {__LINE__, with_content("full"), not_a_choice},
      {__LINE__, with_content("\xFF"), "STOWLET_CONTENT environment variable is not valid utf-8"},
      // The tokens are judged first.
      {__LINE__, {{"STOWLET_CONTENT", "full"}}, "STOWLET_PRIVATE_TOKEN environment variable is not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ScopedEnvironment environment(c.environment);
    const auto config = Config::from_env();
    // The error is looked at first, since content exists only on success. Whatever is not Readable
    // is reported as none.
    const std::string got = !config                                ? config.error().text()
                            : config->content == Content::Readable ? "readable"
                                                                   : "none";
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace stowlet::main
