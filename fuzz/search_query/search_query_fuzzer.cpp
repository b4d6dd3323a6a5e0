// The owner's words on arbitrary bytes, against a small archive: every query must be answered
// (never an error from the search engine, whatever syntax the bytes spell), with valid UTF-8
// titles and snippets, and the match expression must hold only quoted words.
//
// Run: build/fuzz/fuzz/search_query/fuzz_search_query <scratch corpus dir> fuzz/search_query/corpus
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.hpp"
#include "archive/search_text.hpp"
#include "base/utf8.hpp"

namespace {

using namespace stowlet::archive;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// An archive in a fresh temporary folder, removed at exit.
Archive& archive() {
  static std::string folder = [] {
    char name[] = "/tmp/stowlet-fuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr) fail("mkdtemp failed", "");
    return std::string(name);
  }();
  static std::unique_ptr<Archive> opened = [] {
    std::atexit([] {
      for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((folder + "/archive.db" + suffix).c_str());
      ::rmdir(folder.c_str());
    });
    auto made = Archive::open(folder + "/archive.db");
    if (!made) fail("cannot open the archive", made.error().text());
    std::vector<Entry> entries(3);
    const char* texts[] = {"Zebrafish regrow hearts", "日本語のテキストとタワー", "Déjà vu: NEAR(a b) AND title:x"};
    for (int i = 0; i < 3; ++i) {
      entries[i].id = "tag:fuzz," + std::to_string(i);
      entries[i].url = "https://example.org/" + std::to_string(i);
      entries[i].title = texts[i];
      entries[i].copy = Copy{"<p>x</p>", std::string(texts[2 - i]) + " and more words"};
    }
    if (!made.value()->insert(entries)) fail("cannot insert", "");
    return std::move(*made);
  }();
  return *opened;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  if (const auto expression = match_expression(query)) {
    // Outside quotes only spaces and one final star.
    bool quoted = false;
    for (std::size_t i = 0; i < expression->size(); ++i) {
      const char c = (*expression)[i];
      if (c == '"') quoted = !quoted;
      else if (!quoted && c != ' ' && !(c == '*' && i + 1 == expression->size())) fail("syntax outside a word", *expression);
    }
    if (quoted) fail("unbalanced quote", *expression);
  }
  const auto page = archive().search(query, 10, 0);
  if (!page) fail("search failed", page.error().text());
  for (const auto& listed : page->entries) {
    if (!stowlet::base::is_valid_utf8(listed.title) || !stowlet::base::is_valid_utf8(listed.snippet)) {
      fail("invalid UTF-8 in a result", listed.snippet);
    }
  }
  return 0;
}
