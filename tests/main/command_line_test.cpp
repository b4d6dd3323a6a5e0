/*
 * Checks how an argument list turns into a command and which stream gets any text that goes with
 * it. parse hands parse_args two temporary files in place of standard output and standard error,
 * then reads both back, so a test sees the command and the output of one call together. The first
 * test compares commands alone, the second the text on each stream, and the third the wording of
 * the help.
 */
#include "main/internal/command_line.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/constants.hpp"
#include "support/files.hpp"

namespace stowlet::main {
namespace {

using test::drain;

// Runs parse_args with standard output and standard error captured in memory.
struct Parsed {
  Command command;
  std::string out;
  std::string err;
};

// The list starts with the first real argument, not the program name: an empty one is what a bare
// call gives.
Parsed parse(std::vector<std::string> args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Command command = parse_args(args, out, err);
  // The files are read only after parse_args has returned, and braces evaluate from left to right.
  return {command, drain(out), drain(err)};
}

// The first argument picks a subcommand only on an exact match, so "Gen-Token" and "./fetch" are
// feed paths. Options are matched whole as well: "-Vh" and "--version=1" are served as paths,
// while a help option counts even after a path. For fetch, --text works only before the URL;
// whatever follows the URL is ignored.
TEST(CommandLine, ArgumentListsGiveCommands) {
  struct Case {
    int line;
    std::vector<std::string> args;
    // Fields a row leaves out stand at their defaults, as with the output choice in
    // Fetch{std::nullopt}.
    Command command;
  };
  // Import takes its options before or after the archive, with the value as the next argument or
  // after "=". A "--" ends the options, so "--fetch" behind it is a file, and a lone "-" is a file
  // too. At least one file is needed, and jobs run from 1 to 64, hence the rejected 0 and 65.
  // Export wants exactly one archive and refuses import's --fetch.
  const std::vector<Case> cases = {
      {__LINE__, {}, Exit{1}},
      {__LINE__, {"feed.xml"}, Serve{"feed.xml"}},
      {__LINE__, {"feed.xml", "--help"}, Exit{0}},
      {__LINE__, {"--help", "feed.xml"}, Exit{0}},
      {__LINE__, {"-h", "-V"}, Exit{0}},
      {__LINE__, {"--verbose"}, Serve{"--verbose"}},
      {__LINE__, {"--"}, Serve{"--"}},
      {__LINE__, {"-Vh"}, Serve{"-Vh"}},
      {__LINE__, {"--version=1"}, Serve{"--version=1"}},
      {__LINE__, {"gen-token", "extra", "words"}, GenToken{}},
      {__LINE__, {"Gen-Token"}, Serve{"Gen-Token"}},
      {__LINE__, {"fetch"}, Fetch{std::nullopt}},
      {__LINE__, {"fetch", "https://a.example/", "https://b.example/"}, Fetch{"https://a.example/"}},
      {__LINE__, {"fetch", "--text", "https://a.example/"}, Fetch{"https://a.example/", FetchOutput::Text}},
      {__LINE__, {"fetch", "--text"}, Fetch{std::nullopt, FetchOutput::Text}},
      {__LINE__, {"fetch", "https://a.example/", "--text"}, Fetch{"https://a.example/"}},
      {__LINE__, {"feed.xml", "fetch", "serve"}, Serve{"feed.xml"}},
      {__LINE__, {"./fetch"}, Serve{"./fetch"}},
      {__LINE__, {"caf\xE9.xml"}, Serve{"caf\xE9.xml"}},
      {__LINE__, {"import", "a.db", "x.csv"}, ImportCommand{"a.db", {"x.csv"}}},
      {__LINE__,
       {"import", "--fetch", "--jobs", "8", "a.db", "x.csv", "y.html"},
       ImportCommand{"a.db", {"x.csv", "y.html"}, true, 8}},
      {__LINE__, {"import", "a.db", "--jobs=1", "x.csv", "--fetch"}, ImportCommand{"a.db", {"x.csv"}, true, 1}},
      {__LINE__, {"import", "a.db", "--", "--fetch"}, ImportCommand{"a.db", {"--fetch"}}},
      {__LINE__, {"import", "a.db", "-"}, ImportCommand{"a.db", {"-"}}},
      {__LINE__, {"import", "a.db"}, Exit{1}},
      {__LINE__, {"import", "--jobs", "0", "a.db", "x"}, Exit{1}},
      {__LINE__, {"import", "--jobs", "65", "a.db", "x"}, Exit{1}},
      {__LINE__, {"import", "a.db", "x", "--jobs"}, Exit{1}},
      {__LINE__, {"import", "--format=json", "a.db", "x"}, Exit{1}},
      {__LINE__, {"export", "a.db"}, ExportCommand{"a.db"}},
      {__LINE__, {"export", "--format", "json", "a.db"}, ExportCommand{"a.db", ExportFormat::Json}},
      {__LINE__, {"export", "a.db", "--format=html"}, ExportCommand{"a.db", ExportFormat::Html}},
      {__LINE__, {"export", "--format", "xml", "a.db"}, Exit{1}},
      {__LINE__, {"export", "a.db", "b.db"}, Exit{1}},
      {__LINE__, {"export", "--fetch", "a.db"}, Exit{1}},
      {__LINE__, {"./import"}, Serve{"./import"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse(c.args).command, c.command);
  }
}

TEST(CommandLine, WritesVersionHelpAndUsageToTheirStreams) {
  // Version outranks help even when help is asked for first, and only one of the two is printed.
  const auto version = parse({"-h", "-V"});
  EXPECT_EQ(version.out, "stowlet version " + std::string(base::VERSION) + "\n");
  EXPECT_EQ(version.err, "");

  const auto help = parse({"feed.xml", "--help"});
  EXPECT_EQ(help.out, help_text());
  EXPECT_EQ(help.err, "");

  // Usage after a mistake goes to standard error, leaving standard output empty for anything
  // reading it.
  const auto usage = parse({});
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err, "Usage: stowlet path/to/feed.xml\n");

  // A value that is not a number gets the message that states the range, followed by the usage of
  // import rather than the general one.
  const auto import = parse({"import", "--jobs", "x", "a.db", "f"});
  EXPECT_EQ(import.out, "");
  EXPECT_EQ(import.err,
            "--jobs takes a number from 1 to 64\nUsage: stowlet import [--fetch] [--jobs N] ARCHIVE FILE...\n");
  // A missing archive has no message of its own, just the usage; an unknown option is named first.
  EXPECT_EQ(parse({"export"}).err, "Usage: stowlet export [--format html|json] ARCHIVE\n");
  EXPECT_EQ(parse({"export", "--bogus", "a.db"}).err,
            "Unknown option --bogus\nUsage: stowlet export [--format html|json] ARCHIVE\n");

  const auto serve = parse({"feed.xml"});
  // Joined, the two are empty only if both are.
  EXPECT_EQ(serve.out + serve.err, "");
}

TEST(CommandLine, HelpTextIsExact) {
  const std::string text = help_text();
  // Fixed word for word from the start to the indent under AUTHOR. The version comes from the
  // constant, so raising it needs no change here.
  EXPECT_TRUE(text.starts_with(
      "stowlet version " + std::string(base::VERSION) +
      "\n\nstowlet collects links to read or watch later in an RSS feed.\n\n"
      "USAGE:\n    stowlet [OPTIONS] FEED_PATH\n\nOPTIONS:\n    -h, --help\n"
      "            Prints this help information\n\n    -V, --version\n"
      "            Prints version information\n\nENVIRONMENT:\n\n    Required:\n\n"
      "        STOWLET_PRIVATE_TOKEN\n            Used to authenticate requests to add a new link.\n\n"
      "        STOWLET_FEED_TOKEN\n            Used in the path to the generated feed.\n\n"
      "    Optional:\n\n        STOWLET_ADDRESS\n            The address to serve on, default `127.0.0.1`.\n\n"
      "        STOWLET_PORT\n            The port to serve on, default `8001`.\n\n"
      "        STOWLET_CONTENT\n            What entries hold besides the summary, `none` or `readable`\n"
      "            (a readable copy of the page), default `none`.\n\n"
      "        STOWLET_LOG\n            Controls the log level and filtering.\n\nAUTHOR\n    "))
      << text;
  // What stands between AUTHOR and this heading is left unchecked.
  EXPECT_NE(text.find("\n\nSEE ALSO\n    "), std::string::npos);
  EXPECT_TRUE(text.ends_with("  Source code and issue tracker.\n"));
  // Both subcommands are accepted by the parser but kept out of the help. The search is for a
  // substring, so a word such as "fetches" anywhere in the text would fail it as well.
  EXPECT_EQ(text.find("gen-token"), std::string::npos);
  EXPECT_EQ(text.find("fetch"), std::string::npos);
}

}  // namespace
}  // namespace stowlet::main
