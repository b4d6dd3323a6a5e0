// zlib and libdeflate making the gzip form of whole feed files, at the levels worth weighing:
// for each file and each library and level, the compressed size, the ratio and the median time
// of one compression (of 7 to 301 runs, fewer for larger files). The feed is compressed once per
// version, so the time matters to how soon a new version goes out compressed, and the size to
// every reader.
//
// Run: build/bench/bench/gzip/bench_gzip_libraries FEED_FILE...
// (taskset -c N in front keeps it on one core of a shared machine.)
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace {

std::string read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::size_t zlib_gzip(const std::string& in, std::string& out, int level) {
  z_stream stream{};
  // 15 bits of window, plus 16 for the gzip wrapper.
  if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  out.resize(deflateBound(&stream, in.size()));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
  const std::size_t size = stream.total_out;
  deflateEnd(&stream);
  return done ? size : 0;
}

std::size_t libdeflate_gzip(const std::string& in, std::string& out, int level) {
  const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  if (!compressor) return 0;
  out.resize(libdeflate_gzip_compress_bound(compressor.get(), in.size()));
  return libdeflate_gzip_compress(compressor.get(), in.data(), in.size(), out.data(), out.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: bench_gzip_libraries FEED_FILE...\n");
    return 2;
  }
  const struct {
    const char* library;
    int level;
    std::size_t (*compress)(const std::string&, std::string&, int);
  } variants[] = {
      {"zlib", 1, zlib_gzip},
      {"zlib", 6, zlib_gzip},
      {"zlib", 9, zlib_gzip},
      {"libdeflate", 1, libdeflate_gzip},
      {"libdeflate", 6, libdeflate_gzip},
      {"libdeflate", 9, libdeflate_gzip},
      {"libdeflate", 12, libdeflate_gzip},
  };
  for (int argument = 1; argument < argc; ++argument) {
    const std::string in = read_file(argv[argument]);
    fmt::print("{}: {} bytes\n", argv[argument], in.size());
    const int runs = in.size() > 1'000'000 ? 7 : in.size() > 100'000 ? 31 : 301;
    std::string out;
    for (const auto& variant : variants) {
      std::vector<double> milliseconds;
      std::size_t size = 0;
      for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        size = variant.compress(in, out, variant.level);
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      if (size == 0) {
        fmt::print("  {} -{}: failed\n", variant.library, variant.level);
        continue;
      }
      std::nth_element(milliseconds.begin(), milliseconds.begin() + runs / 2, milliseconds.end());
      const double median = milliseconds[static_cast<std::size_t>(runs / 2)];
      fmt::print("  {:<10} -{:<2} {:>9} bytes  ratio {:5.2f}  {:9.3f} ms  {:7.1f} MB/s\n", variant.library,
                 variant.level, size, static_cast<double>(in.size()) / static_cast<double>(size), median,
                 static_cast<double>(in.size()) / median / 1000);
    }
  }
  return 0;
}
