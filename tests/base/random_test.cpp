/*
 * Drives random_id with scripted byte sources, so that the id and the requests made can be stated
 * exactly, and once with the system's source. Each byte offers one character: its low six bits
 * index ID_ALPHABET, and the values 62 and 63, past its end, are skipped.
 */
#include "base/random.hpp"

#include <gtest/gtest.h>

#include <set>

namespace stowlet::base {
namespace {

// Delivers start, start+1, ... and counts the bytes asked for per call.
struct CountingSource {
  std::uint8_t next;
  // A pointer, so that the sizes reach the test even if the source is copied.
  std::vector<std::size_t>* requests;
  std::expected<void, std::error_code> operator()(std::span<std::uint8_t> buffer) {
    requests->push_back(buffer.size());
    for (auto& byte : buffer) byte = next++;
    return {};
  }
};

TEST(RandomId, MapsLowSixBitsOntoTheAlphabet) {
  // The three starts differ only in the top two bits, so they must give the same id.
  for (std::uint8_t start : {0, 64, 128}) {
    std::vector<std::size_t> requests;
    EXPECT_EQ(random_id(32, CountingSource{start, &requests}), std::string(ID_ALPHABET.substr(0, 32)));
    // One request with bytes to spare for skipped values: 32 × 1.6 = 51.2, cut to 51. For 16
    // characters it is 25.6, cut to 25.
    EXPECT_EQ(requests, std::vector<std::size_t>{51});
  }
  std::vector<std::size_t> requests;
  EXPECT_EQ(random_id(16, CountingSource{0, &requests}), std::string(ID_ALPHABET.substr(0, 16)));
  EXPECT_EQ(requests, std::vector<std::size_t>{25});
}

TEST(RandomId, SkipsValuesOutsideTheAlphabetAndDrawsAgain) {
  int calls = 0;
  const ByteSource source = [&](std::span<std::uint8_t> buffer) -> std::expected<void, std::error_code> {
    ++calls;
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      // First batch: only 62 and 63 (and the same with higher bits set); then 5, 6, 7, ...
      buffer[i] = calls == 1 ? static_cast<std::uint8_t>(i % 2 ? 63 : 62 + 128) : static_cast<std::uint8_t>(5 + i);
    }
    return {};
  };
  // Byte 190 has the low bits 62, so the first batch yields nothing and a second is drawn. That
  // one starts at 5 and stays below 62, so nothing in it is skipped.
  EXPECT_EQ(random_id(32, source), std::string(ID_ALPHABET.substr(5, 32)));
  EXPECT_EQ(calls, 2);
}

TEST(RandomId, ReportsAFailingSourceWithoutAPartialId) {
  const ByteSource failing = [](std::span<std::uint8_t>) -> std::expected<void, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  };
  // The source's error must come back in place of an id.
  EXPECT_FALSE(random_id(32, failing).has_value());
}

// With 62^32 possible ids, a repeat among twenty points to a broken source and not to chance.
TEST(RandomId, SystemSourceGivesDistinctAlphabetIds) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto id = random_id(32);
    ASSERT_TRUE(id.has_value());
    ASSERT_EQ(id->size(), 32u);
    EXPECT_EQ(id->find_first_not_of(ID_ALPHABET), std::string::npos);
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace stowlet::base
