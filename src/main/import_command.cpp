// `stowlet import [--fetch] [--jobs N] ARCHIVE FILE...`: the files' links into the archive,
// then, with --fetch, the pages of every entry that waits for one. Safe beside a service that
// uses the same archive: the archive's writes are transactions, and each waits for the other's.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "archive/import.hpp"
#include "base/utf8.hpp"
#include "main/internal/commands.hpp"
#include "main/internal/fetch_progress.hpp"
#include "main/internal/fetch_scheduler.hpp"
#include "main/internal/signals.hpp"
#include "webpage/fetch.hpp"
#include "html/html_tokenizer.hpp"

namespace stowlet::main {
namespace {

// Imported texts are cut where a page's are.
static_assert(archive::MAX_TEXT_SIZE == html::MAX_TEXT_SIZE);

void print_line(std::FILE* stream, std::string_view line) {
  fmt::print(stream, "{}\n", line);
  std::fflush(stream);
}

// The service's fetch, with its limits, asked for the readable copy as well.
std::expected<archive::FetchedPage, std::string> fetch_entry(std::string_view url) {
  webpage::FetchOptions options;
  options.readable = webpage::Readable::Extract;
  auto page = webpage::fetch_page(url, options);
  if (!page) return std::unexpected(page.error().text());
  archive::FetchedPage fetched{std::move(page->title), std::move(page->description), std::move(page->author), {}};
  if (page->readable) fetched.copy = archive::Copy{std::move(page->readable->html), std::move(page->readable->text)};
  return fetched;
}

struct FetchOutcome {
  FetchCounts counts;
  bool stopped = false;
  std::optional<archive::ArchiveError> failure;
};

// Every waiting entry's page, with the progress on `err`; a stop request (Ctrl-C) lets the
// fetches in flight finish and starts no more.
FetchOutcome fetch_pages(archive::Archive& archive, const EntryFetcher& fetch, std::size_t jobs, std::FILE* err) {
  FetchOutcome outcome;
  auto total = archive.pending_count();
  if (!total) {
    outcome.failure = std::move(total.error());
    return outcome;
  }
  if (*total == 0) return outcome;
  if (auto masked = set_signal_mask(); !masked) {
    print_line(err, fmt::format("Unable to set signal mask: {}", masked.error().message()));
  }
  FetchScheduler scheduler(archive, fetch, jobs);
  std::atomic<bool> stopped{false};
  std::atomic<bool> finished{false};
  // Whether the signal thread is past its wait: woken by a stop request, or by us below.
  std::atomic<bool> woken{false};
  std::thread signal_thread([&] {
    ::pthread_setname_np(::pthread_self(), "signal-handler");
    handle_stop_request(
        [&] {
          if (!woken.exchange(true)) stopped = true;
          scheduler.stop();
        },
        &finished);
  });
  FetchProgress progress(err, ::isatty(::fileno(err)) ? FetchProgress::Output::Terminal : FetchProgress::Output::Lines,
                         *total);
  auto counts = scheduler.run([&](const FetchEvent& event) {
    if (event.failure) progress.note(fmt::format("Failed to fetch {}: {}", event.url, *event.failure));
    progress.update(event.done, event.failed);
  });
  progress.finish();
  finished = true;
  // Wakes the signal thread if no stop request came; once one has, a signal now would be
  // taken for a second request.
  if (!woken.exchange(true)) ::pthread_kill(signal_thread.native_handle(), SIGTERM);
  signal_thread.join();
  outcome.stopped = stopped;
  if (counts) {
    outcome.counts = *counts;
  } else {
    outcome.failure = std::move(counts.error());
  }
  return outcome;
}

}  // namespace

int run_import(const ImportCommand& command, std::FILE* out, std::FILE* err, const EntryFetcher& fetch) {
  const std::string shown = base::lossy_utf8(command.archive);
  auto opened = archive::Archive::open(command.archive);
  if (!opened) {
    print_line(err, fmt::format("Unable to open archive at {}: {}", shown, opened.error().text()));
    return 1;
  }
  archive::Archive& archive = **opened;
  const base::DateTime now =
      base::DateTime::from(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  archive::Import import(archive, {command.fetch ? archive::FetchPending::Yes : archive::FetchPending::No, now,
                                   base::random_bytes, [err](std::string_view line) { print_line(err, line); }});
  const std::vector<std::filesystem::path> files(command.files.begin(), command.files.end());
  bool failed = false;
  if (auto done = import.add_files(files); !done) {
    print_line(err, fmt::format("Unable to import into the archive: {}", done.error().text()));
    failed = true;
  }
  archive::ImportCounts counts = import.counts();
  if (command.fetch && !failed) {
    const FetchOutcome outcome = fetch_pages(archive, fetch ? fetch : EntryFetcher(fetch_entry), command.jobs, err);
    counts.fetched = outcome.counts.fetched;
    counts.failed_to_fetch = outcome.counts.failed;
    if (outcome.failure) {
      print_line(err, fmt::format("Unable to record a fetch in the archive: {}", outcome.failure->text()));
      failed = true;
    } else if (outcome.stopped) {
      print_line(err, "Stopped: the pages not fetched yet are fetched by the next import with --fetch");
      failed = true;
    }
  }
  print_line(out, archive::summary_line(counts));
  return failed || counts.invalid > 0 ? 1 : 0;
}

}  // namespace stowlet::main
