// Runs the built binary for the commands that need no service: exit statuses and which
// stream carries what.
#include <gtest/gtest.h>

#include "base/constants.hpp"
#include "support/process.hpp"
#include "support/tokens.hpp"

namespace stowlet::test {
namespace {

// Built from the same constant the binary compiles in, so a version change needs no edit here.
const std::string VERSION_LINE = "stowlet version " + std::string(base::VERSION) + "\n";

const std::map<std::string, std::string> TOKENS = {{"STOWLET_PRIVATE_TOKEN", std::string(PRIVATE_TOKEN)},
                                                   {"STOWLET_FEED_TOKEN", std::string(FEED_TOKEN)}};

TEST(Commands, ExitStatusesAndStreams) {
  struct Case {
    // `__LINE__` of the table row, so a failure trace points at the case and not at the shared
    // loop.
    int line;
    std::vector<std::string> args;
    int status;
    // Compared as a prefix so the help text can grow; empty means standard output must stay empty.
    std::string out_prefix;
    std::string err;
  };
  const std::vector<Case> cases = {
      {__LINE__, {"--version"}, 0, VERSION_LINE, ""},
      {__LINE__, {"-V", "feed.xml"}, 0, VERSION_LINE, ""},
      {__LINE__, {"-h"}, 0, VERSION_LINE + "\nstowlet collects links", ""},
      {__LINE__, {}, 1, "", "Usage: stowlet path/to/feed.xml\n"},
  };
  // Each case runs without and with the tokens set, since none of these outcomes may depend on
  // configuration.
  for (const auto& environment : {clean_environment(), clean_environment(TOKENS)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      const auto result = run_process(stowlet_binary(), c.args, environment);
      EXPECT_EQ(result.status, c.status);
      EXPECT_TRUE(result.out.starts_with(c.out_prefix)) << result.out;
      // Every string starts with an empty prefix, so the check above proves nothing for such a
      // case.
      if (c.out_prefix.empty()) {
        EXPECT_EQ(result.out, "");
      }
      EXPECT_EQ(result.err, c.err);
    }
  }
}

TEST(Commands, GenTokenPrintsAFreshTokenWithoutConfiguration) {
  const auto first = run_process(stowlet_binary(), {"gen-token"}, clean_environment());
  // Neither a surplus argument nor tokens already in the environment may change the outcome.
  const auto second = run_process(stowlet_binary(), {"gen-token", "ignored"}, clean_environment(TOKENS));
  for (const auto& result : {first, second}) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(result.out.size(), 33u);
    // Index 32 is the newline: the 32 characters before it must all come from the alphabet, and
    // the newline is the first that does not.
    EXPECT_EQ(result.out.find_first_not_of("ModuleSymbhasOwnPr0123456789ABCDEFGHNRVfgctiUvzKqYTJkLxpZXIjQW"), 32u);
  }
  EXPECT_NE(first.out, second.out);
}

TEST(Commands, LogFilterWarningsGoToStandardError) {
  // A bad filter is only a warning: the command still succeeds and its standard output stays
  // exactly the version line.
  const auto result = run_process(stowlet_binary(), {"--version"}, clean_environment({{"STOWLET_LOG", "a/b/c"}}));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, VERSION_LINE);
  EXPECT_EQ(result.err, "warning: invalid logging spec 'a/b/c' (too many '/'s), ignoring it\n");

  // Only the level after `=` is quoted in the warning, not the whole directive.
  const auto loud =
      run_process(stowlet_binary(), {"--version"}, clean_environment({{"STOWLET_LOG", "stowlet=loud,info"}}));
  EXPECT_EQ(loud.err, "warning: invalid logging spec 'loud', ignoring it\n");
}

TEST(Commands, FetchWithoutUrlLogsAnErrorOnly) {
  // The empty filter stands for leaving the variable unset, so the error must also show by
  // default.
  for (const std::string filter : {"", "info"}) {
    auto environment = clean_environment();
    if (!filter.empty()) environment["STOWLET_LOG"] = filter;
    const auto result = run_process(stowlet_binary(), {"fetch"}, environment);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.ends_with(" ERROR stowlet] missing url\n")) << result.err;
  }
  const auto silent = run_process(stowlet_binary(), {"fetch"}, clean_environment({{"STOWLET_LOG", "off"}}));
  EXPECT_EQ(silent.status, 0);
  // Joining both streams checks in one comparison that `off` silences even errors, while the
  // status stays 0.
  EXPECT_EQ(silent.out + silent.err, "");
}

}  // namespace
}  // namespace stowlet::test
