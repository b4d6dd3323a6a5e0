// The progress line's two forms: one line written over on a terminal, a line per hundred links
// elsewhere; with a clock the test moves.
#include "main/internal/fetch_progress.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace stowlet::main {
namespace {

using namespace std::chrono_literals;

// The arguments are done, total, failed and elapsed time. Time left is the remainder over the rate
// so far: 120 in 6 s is 20 per second, so 880 more take 44 s. Long times keep two units, so 99990
// s reads 27 h 46 min with the seconds dropped. With nothing done there is no rate to show, and
// with all done no time left.
TEST(FetchProgress, TextSaysDoneRateTimeLeftAndFailures) {
  EXPECT_EQ(progress_text(0, 1000, 0, 0s), "Fetched 0 of 1000, 0 failed");
  EXPECT_EQ(progress_text(120, 1000, 3, 6s), "Fetched 120 of 1000, 20.0 links/s, 44 s left, 3 failed");
  EXPECT_EQ(progress_text(100, 10000, 0, 10s), "Fetched 100 of 10000, 10.0 links/s, 16 min 30 s left, 0 failed");
  EXPECT_EQ(progress_text(10, 100000, 0, 10s), "Fetched 10 of 100000, 1.0 links/s, 27 h 46 min left, 0 failed");
  EXPECT_EQ(progress_text(50, 50, 1, 5s), "Fetched 50 of 50, 10.0 links/s, 1 failed");
}

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  FetchProgress::Clock clock() {
    // Captures the object's address, so a FakeClock has to stay in place and outlive the
    // FetchProgress that uses it; the tests declare it first.
    return [this] { return now; };
  }
};

TEST(FetchProgress, WithoutATerminalALineEveryHundredLinks) {
  std::FILE* out = std::tmpfile();
  FakeClock time;
  FetchProgress progress(out, FetchProgress::Output::Lines, 250, time.clock());
  for (std::size_t done = 1; done <= 250; ++done) {
    // A link every 100 ms is 10 per second, so at 100 links the other 150 need 15 s.
    time.now += 100ms;
    // Falls between two hundreds to show that a note is written at once instead of waiting for the
    // next progress line.
    if (done == 150) progress.note("Failed to fetch https://a.example/: HTTP error: refused");
    progress.update(done, done >= 150 ? 1 : 0);
  }
  // By now the closing line for 250 is due although 250 is no multiple of a hundred.
  progress.finish();
  EXPECT_EQ(test::drain(out),
            "Fetched 100 of 250, 10.0 links/s, 15 s left, 0 failed\n"
            "Failed to fetch https://a.example/: HTTP error: refused\n"
            "Fetched 200 of 250, 10.0 links/s, 5 s left, 1 failed\n"
            "Fetched 250 of 250, 10.0 links/s, 1 failed\n");
}

TEST(FetchProgress, OnATerminalOneLineWrittenOver) {
  std::FILE* out = std::tmpfile();
  FakeClock time;
  FetchProgress progress(out, FetchProgress::Output::Terminal, 4, time.clock());
  time.now += 1s;
  progress.update(1, 0);
  time.now += 50ms;
  progress.update(2, 0);  // too soon after the last: not written
  time.now += 1s;
  // Clears the line, writes the message on its own, then draws the progress again from the last
  // update. That is why 2 of 4 appears now, though its own update was skipped, and still with 0
  // failed.
  progress.note("Failed to fetch https://b.example/: Response was not HTML");
  // Written although the clock has not moved since the note, so the note's redraw does not count
  // as a recent update.
  progress.update(3, 1);
  time.now += 1s;
  progress.update(4, 1);
  progress.finish();
  // Returns to the first column and erases the line, so a shorter text leaves nothing of a longer
  // one behind.
  const std::string clear = "\r\x1b[2K";
  EXPECT_EQ(test::drain(out), clear + "Fetched 1 of 4, 1.0 links/s, 3 s left, 0 failed" +  //
                                  clear + "Failed to fetch https://b.example/: Response was not HTML\n" + clear +
                                  "Fetched 2 of 4, 1.0 links/s, 2 s left, 0 failed" +          //
                                  clear + "Fetched 3 of 4, 1.5 links/s, 1 s left, 1 failed" +  //
                                  clear + "Fetched 4 of 4, 1.3 links/s, 1 failed\n");
}

}  // namespace
}  // namespace stowlet::main
