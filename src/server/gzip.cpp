/*
 * Compresses a byte string into a gzip stream held in memory, using a compressor that lives for
 * one call, and returns nullopt when that compressor cannot be allocated or reports failure.
 */
#include "server/internal/gzip.hpp"

#include <libdeflate.h>

#include <memory>

namespace stowlet::server {
namespace {

struct FreeCompressor {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

}  // namespace

std::optional<std::string> gzip(std::string_view bytes) {
  const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(libdeflate_alloc_compressor(GZIP_LEVEL));
  if (!compressor) return std::nullopt;
  // Sized for the worst case, then cut down to the bytes actually written.
  std::string compressed(libdeflate_gzip_compress_bound(compressor.get(), bytes.size()), '\0');
  // Within the bound the compressor cannot run out of room.
  const std::size_t size =
      libdeflate_gzip_compress(compressor.get(), bytes.data(), bytes.size(), compressed.data(), compressed.size());
  if (size == 0) return std::nullopt;
  compressed.resize(size);
  compressed.shrink_to_fit();
  return compressed;
}

}  // namespace stowlet::server
