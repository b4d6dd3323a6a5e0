// Throughput of extract_metadata against gumbo's full parse of the same bytes, on a generated
// page shaped like real ones (scripts with markup in strings, styles, many attributes, character
// references, comments, inline SVG) and on a 64 MiB page; and the extraction's peak heap use on a
// 64 MiB page fed in 16 KiB pieces, compared with a small page.
//
//   cmake --preset bench -B build/bench && cmake --build build/bench --target html_extract_bench
//   build/bench/bench/html_extract/html_extract_bench
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>

#include <sys/resource.h>

#include "webpage/internal/metadata.hpp"

// ---- Heap accounting: every operator new of the process goes through here --------------------

namespace {
std::atomic<std::size_t> heap_current{0};
std::atomic<std::size_t> heap_peak{0};

void* counted_alloc(std::size_t size) {
  void* p = std::malloc(size + sizeof(std::max_align_t));
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = size;
  const std::size_t now = heap_current.fetch_add(size) + size;
  std::size_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + sizeof(std::max_align_t);
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - sizeof(std::max_align_t);
  heap_current.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using stowlet::webpage::BodyRead;
using stowlet::webpage::EXTRACT_BUFFER_SIZE;
using stowlet::webpage::extract_metadata;

// ---- The page ---------------------------------------------------------------------------------

std::string page_head() {
  return R"(<!DOCTYPE html>
<html lang="en" class="no-js" data-theme="light">
<head>
<meta charset="utf-8">
<meta http-equiv="X-UA-Compatible" content="IE=edge">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Release notes &ndash; Example Project &amp; Friends</title>
<meta name="description" content="What changed in this release: fixes, features &amp; the road ahead.">
<meta name="author" content="The Example Project Team">
<meta property="og:title" content="Release notes &#8211; Example Project">
<meta property="og:description" content="Everything that changed, in one place.">
<meta property="og:type" content="article">
<meta property="og:image" content="https://example.org/static/img/card.png?v=3&amp;size=large">
<link rel="stylesheet" href="/static/css/main.css?v=20240601" media="all">
<link rel="preload" href="/static/fonts/inter.woff2" as="font" type="font/woff2" crossorigin>
<link rel="icon" type="image/png" sizes="32x32" href="/favicon-32x32.png">
<!--[if lt IE 9]><script src="/static/js/html5shiv.js"></script><![endif]-->
<style>
  :root { --accent: #0b5fff; --muted: #6b7280; }
  body > header nav a[href^="http"]::after { content: " \2197"; }
  .card:not(.hidden) > .title { font: 600 1.1rem/1.4 Inter, sans-serif; }
  @media (max-width: 640px) { .grid { grid-template-columns: 1fr; } }
</style>
<script type="application/ld+json">{"@context":"https://schema.org","@type":"Article","headline":"Release notes","author":{"@type":"Organization","name":"Example"}}</script>
<script>
  window.dataLayer = window.dataLayer || [];
  function track(e) { if (e && e.target && e.target.tagName === "A") { dataLayer.push({event: "click", href: e.target.href}); } }
  document.write('<div class="banner"><a href="/promo?x=1&y=2">Try it &raquo;</a></div>');
  var tpl = "<li class=\"item\" data-id=\"" + 42 + "\">" + "<span>&lt;none&gt;</span></li>";
  for (var i = 0; i < 10 && i >= 0; i++) { if (i < 5) { continue; } }
</script>
</head>
<body class="page release-notes" data-section="docs" itemscope itemtype="https://schema.org/Article">
<header id="top" class="site-header sticky">
  <nav aria-label="Main" class="nav"><ul>
    <li><a href="/" class="nav-link active" title="Home">Home</a></li>
    <li><a href="/docs/" class="nav-link" title="Documentation">Docs</a></li>
    <li><a href="https://github.com/example/project" class="nav-link external" rel="noopener noreferrer" target="_blank">Source</a></li>
  </ul></nav>
</header>
)";
}

// One section of the body; `n` varies the numbers in it.
std::string page_section(unsigned n) {
  const std::string id = std::to_string(n);
  std::string s;
  s += "<section id=\"s" + id + "\" class=\"card grid-item shadow-sm rounded-lg p-4 md:p-6\" data-index=\"" + id +
       "\" data-tags=\"release,notes,changes\" aria-labelledby=\"h" + id + "\">\n";
  s += "  <!-- section " + id + ": generated from the changelog; do not edit by hand -->\n";
  s += "  <h2 id=\"h" + id + "\" class=\"title\">Version 2." + id + " &mdash; &ldquo;Maintenance&rdquo; release</h2>\n";
  s += "  <p class=\"lead text-muted\">This release fixes " + id +
       " issues&nbsp;and improves start-up time by 12&#37;. Thanks to everyone who reported "
       "problems, tested pre-releases &amp; sent patches &#x2014; you&#8217;re great.</p>\n";
  s += "  <ul class=\"changes list-disc\">\n";
  for (int i = 0; i < 4; ++i) {
    const std::string k = std::to_string(i);
    s += "    <li class=\"change change-" + k + "\"><a href=\"/issues/" + id + k +
         "?utm_source=notes&amp;utm_medium=web\" class=\"issue-link\" data-issue=\"" + id + k + "\">#" + id + k +
         "</a> Fixed a crash when the value is &lt; 0 or &gt; 255 &copy; &#169;</li>\n";
  }
  s += "  </ul>\n";
  s += "  <figure class=\"figure\"><img src=\"/static/img/chart-" + id +
       ".png\" alt=\"Start-up time, before &amp; after\" width=\"640\" height=\"360\" loading=\"lazy\" "
       "decoding=async><figcaption>Start-up time (ms)</figcaption></figure>\n";
  s += "  <svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"16\" height=\"16\" "
       "aria-hidden=\"true\"><title>Icon</title><path d=\"M12 2L2 7l10 5 10-5-10-5z\" "
       "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\"/></svg>\n";
  s += "  <pre><code class=\"language-cpp\">if (a &lt; b &amp;&amp; c &gt; d) { return x &lt;&lt; 2; }</code></pre>\n";
  s += "  <form action=\"/search\" method=get class=search><input type=text name=q placeholder=\"Search&hellip;\" "
       "autocomplete=off required><button type=submit class=\"btn btn-primary\">Go</button></form>\n";
  s += "  <script>(function(){var el=document.getElementById('s" + id +
       "');if(el&&el.dataset.index<100){el.classList.add('seen');}var h='<b>'+el.id+'</b>';})();</script>\n";
  s += "</section>\n";
  return s;
}

std::string page_tail() {
  return "<footer class=\"site-footer\"><p>&copy; 2024 Example Project. "
         "<a href=\"/privacy\">Privacy</a> &middot; <a href=\"/terms\">Terms</a></p></footer>\n"
         "<script src=\"/static/js/app.js?v=20240601\" defer></script>\n</body>\n</html>\n";
}

std::string make_page(std::size_t target_size) {
  std::string page = page_head();
  for (unsigned n = 1; page.size() < target_size; ++n) page += page_section(n % 1000);
  page += page_tail();
  return page;
}

const std::string& realistic_page() {
  static const std::string page = make_page(2 * 1024 * 1024);
  return page;
}

const std::string& large_page() {
  static const std::string page = make_page(64 * 1024 * 1024);
  return page;
}

BodyRead read_from(const std::string& body) {
  return [&body, at = std::size_t{0}](std::span<char> buffer) mutable -> std::expected<std::size_t, std::string> {
    const std::size_t count = std::min(buffer.size(), body.size() - at);
    std::memcpy(buffer.data(), body.data() + at, count);
    at += count;
    return count;
  };
}

// ---- Throughput -------------------------------------------------------------------------------

void extract(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    auto result = extract_metadata(read_from(page));
    if (!result || !result->title) state.SkipWithError("no title found");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void gumbo_full_parse(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    benchmark::DoNotOptimize(output->root);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_ExtractMetadata_Realistic(benchmark::State& state) { extract(state, realistic_page()); }
void BM_GumboParse_Realistic(benchmark::State& state) { gumbo_full_parse(state, realistic_page()); }
void BM_ExtractMetadata_64MiB(benchmark::State& state) { extract(state, large_page()); }
void BM_GumboParse_64MiB(benchmark::State& state) { gumbo_full_parse(state, large_page()); }

// ---- Peak heap of one extraction --------------------------------------------------------------

// A page of `size` bytes made on the fly, so that the page itself takes no memory: the head,
// then sections until the size is reached (the last one cut), in 16 KiB reads.
BodyRead generated_page(std::size_t size) {
  struct Generator {
    std::size_t left;
    std::string pending;
    std::size_t pending_at = 0;
    unsigned section = 0;
  };
  auto generator = std::make_shared<Generator>(Generator{size, page_head()});
  return [generator](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
    Generator& g = *generator;
    std::size_t count = 0;
    while (count < buffer.size() && g.left > 0) {
      if (g.pending_at == g.pending.size()) {
        g.pending = page_section(++g.section % 1000);
        g.pending_at = 0;
      }
      const std::size_t n = std::min({buffer.size() - count, g.pending.size() - g.pending_at, g.left});
      std::memcpy(buffer.data() + count, g.pending.data() + g.pending_at, n);
      g.pending_at += n;
      g.left -= n;
      count += n;
    }
    return count;
  };
}

std::size_t peak_heap_of_extraction(std::size_t size) {
  BodyRead read = generated_page(size);
  const std::size_t baseline = heap_current.load();
  heap_peak.store(baseline);
  auto result = extract_metadata(read);
  benchmark::DoNotOptimize(result);
  return heap_peak.load() - baseline;
}

void BM_ExtractPeakHeap(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::size_t peak = 0;
  for (auto _ : state) peak = std::max(peak, peak_heap_of_extraction(size));
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The process's peak resident set, in bytes.
double max_rss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// Registered before the throughput benchmarks, so that the pages they hold are not yet resident
// and the process's peak resident set shows what the extraction adds.
void BM_ExtractPeakHeapGrowth(benchmark::State& state) {
  std::size_t small = 0;
  std::size_t large = 0;
  double rss_small = 0;
  double rss_large = 0;
  for (auto _ : state) {
    small = peak_heap_of_extraction(16 * 1024);
    rss_small = max_rss();
    large = peak_heap_of_extraction(64 * 1024 * 1024);
    rss_large = max_rss();
  }
  // The target: less than 1 MiB more for the 64 MiB page than for the small one.
  state.counters["growth_bytes"] = static_cast<double>(large) - static_cast<double>(small);
  state.counters["rss_growth_bytes"] = rss_large - rss_small;
  if (large >= small + 1024 * 1024) state.SkipWithError("peak heap grows with the page");
}

}  // namespace

BENCHMARK(BM_ExtractPeakHeapGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractPeakHeap)->Arg(16 * 1024)->Arg(64 * 1024 * 1024)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractMetadata_Realistic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GumboParse_Realistic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractMetadata_64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GumboParse_64MiB)->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
