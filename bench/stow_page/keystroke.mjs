// A keystroke in /stow's find field to its results on screen, with an archive of 10,000 entries
// with readable copies, in headless Chromium at 1x and with the CPU slowed 4x (DevTools'
// Emulation.setCPUThrottlingRate, a phone-class CPU), the two rates taken in turns in one run:
//   STOWLET_BINARY=build/release/src/main/stowlet taskset -c 8-13 \
//     node bench/stow_page/keystroke.mjs ../shared/testdata/extraction/pages.tar.xz [ENTRIES]
// The archive is built by the service itself: it starts on a feed of ENTRIES (10,000) entries
// whose copies are the text of the corpus's 990 pages, repeated, and takes them all in at
// start. Queries are words of the corpus (one word, two words) and words found nowhere, typed a
// key every 150 ms; every key is timed from its keydown to the first animation frame after the
// list shows the results for the text typed so far (or for a later text, when it came first).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';

import { PRIVATE_TOKEN, launch_browser, start_stowlet } from '../../tests/browser/harness.mjs';
import { VIEWPORTS, owner_page } from '../../tests/browser/owner_states.mjs';

const corpus = process.argv[2];
const ENTRIES = Number(process.argv[3] ?? 10000);
if (!corpus) throw new Error('usage: node keystroke.mjs PAGES_TAR_XZ [ENTRIES]');
const KEY_GAP_MS = 150;
const MAX_COPY_CHARS = 12000;
const RATES = [1, 4];
const RESULT_TIMEOUT_MS = 30000;
const START_TIMEOUT_MS = 600000;

// A small deterministic generator (mulberry32), so that every run types the same queries.
function random_source(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = random_source(34);
const pick = (list) => list[Math.floor(random() * list.length)];

const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: '\'', nbsp: ' ' };
const decode = (text) => text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, name) => {
  if (name[0] === '#') {
    const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
    return code > 0 && code < 0x110000 && !(code >= 0xd800 && code < 0xe000) ? String.fromCodePoint(code) : ' ';
  }
  return ENTITIES[name.toLowerCase()] ?? ' ';
});
const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// The title and the paragraphs of a page, roughly: its text between block tags, without
// scripts, styles and comments. Enough for the words an index holds.
function page_text(bytes) {
  const head = bytes.subarray(0, 4096).toString('latin1');
  const charset = /<meta[^>]+charset=["']?([\w-]+)/i.exec(head)?.[1] ?? 'utf-8';
  let html;
  try {
    html = new TextDecoder(charset).decode(bytes);
  } catch {
    html = new TextDecoder('utf-8').decode(bytes);
  }
  const title = decode((/<title[^>]*>([\s\S]*?)<\/title>/i.exec(html)?.[1] ?? ''))
      .replace(/[^\t\n\r\u0020-\ud7ff\ue000-\ufffd\u{10000}-\u{10ffff}]/gu, '').replace(/\s+/g, ' ').trim();
  const body = html.replace(/<!--[\s\S]*?-->/g, ' ').replace(/<(script|style|noscript|svg)[\s\S]*?<\/\1>/gi, ' ');
  const paragraphs = [];
  let length = 0;
  for (const part of body.split(/<\/?(?:p|div|li|h[1-6]|br|td|article|section|blockquote)\b[^>]*>/i)) {
    // Only characters an XML document may hold: the feed carries it.
    const text = decode(part.replace(/<[^>]*>/g, ' ')).replace(/[^\t\n\r\u0020-\ud7ff\ue000-\ufffd\u{10000}-\u{10ffff}]/gu, '')
        .replace(/\s+/g, ' ').trim();
    if (text.length < 40) continue;
    paragraphs.push(text);
    length += text.length;
    if (length > MAX_COPY_CHARS) break;
  }
  return { title: title || 'Untitled', paragraphs };
}

function percentile(values, fraction) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(fraction * sorted.length) - 1)];
}
const figures = (values) => values.length === 0 ? 'none' :
    `n ${values.length}  p50 ${percentile(values, 0.5).toFixed(1)} ms  p95 ${percentile(values, 0.95).toFixed(1)} ms  ` +
    `p99 ${percentile(values, 0.99).toFixed(1)} ms  max ${Math.max(...values).toFixed(1)} ms`;

const directory = mkdtempSync(join(tmpdir(), 'stowlet-keystroke-'));
let stowlet;
let browser;
try {
  const unpacked = spawnSync('tar', ['-xJf', corpus, '-C', directory, 'pages'], { encoding: 'utf8' });
  if (unpacked.status !== 0) throw new Error(`tar: ${unpacked.stderr}`);
  const names = readdirSync(join(directory, 'pages')).filter((name) => name.endsWith('.html')).sort();
  const pages = names.map((name) => ({ name, ...page_text(readFileSync(join(directory, 'pages', name))) }))
      .filter((page) => page.paragraphs.length > 0);

  // Words of at least five letters found in at least three pages: what an owner might type.
  const seen = new Map();
  for (const page of pages) {
    const words = new Set(page.paragraphs.join(' ').toLowerCase().match(/\p{L}{5,12}/gu) ?? []);
    for (const word of words) seen.set(word, (seen.get(word) ?? 0) + 1);
  }
  const common = [...seen].filter(([, count]) => count >= 3).map(([word]) => word).sort();
  const queries = [];
  for (let i = 0; i < 24; ++i) queries.push({ kind: 'one word', text: pick(common) });
  for (let i = 0; i < 12; ++i) queries.push({ kind: 'two words', text: `${pick(common)} ${pick(common)}` });
  for (let i = 0; i < 6; ++i) {
    queries.push({ kind: 'no hit', text: Array.from({ length: 7 }, () => pick([...'qxzjvkw'])).join('') });
  }

  const now = Date.now();
  const feed = Array.from({ length: ENTRIES }, (_, index) => {
    const page = pages[index % pages.length];
    const round = Math.floor(index / pages.length);
    return {
      title: round === 0 ? page.title : `${page.title} (${round + 1})`,
      url: `https://corpus${round}.example/${page.name}`,
      updated: new Date(now - (ENTRIES - index) * 60000),
      content: page.paragraphs.map((text) => `<p>${escape(text)}</p>`).join(''),
    };
  });
  const load_before = loadavg()[0];
  const started = Date.now();
  stowlet = await start_stowlet({ archive: true, feed, log_level: 'info', start_timeout_ms: START_TIMEOUT_MS });
  console.log(`archive of ${ENTRIES} entries taken in at start in ${((Date.now() - started) / 1000).toFixed(1)} s`);

  browser = await launch_browser();
  const stow_url = `${stowlet.origin}/stow`;
  const { page } = await owner_page(browser, stow_url, { viewport: VIEWPORTS.phone, scheme: 'light', token: PRIVATE_TOKEN });
  await page.goto(stow_url);
  await page.waitForFunction(() => document.getElementById('entries').dataset.query === '', { timeout: RESULT_TIMEOUT_MS });
  // Every keystroke waits for the first list shown for its text or a later one.
  await page.evaluate(() => {
    const filter = document.getElementById('filter');
    const entries = document.getElementById('entries');
    const bench = window.stowlet_bench = { pending: [], samples: [], key_at: -1 };
    performance.setResourceTimingBufferSize(100000);
    filter.addEventListener('keydown', (event) => { bench.key_at = event.timeStamp; }, true);
    // A character typed without a key of its own (DevTools sends those letters of other
    // alphabets as text) starts at its input event.
    filter.addEventListener('input', (event) => {
      bench.pending.push({ text: filter.value.trim(), at: bench.key_at >= 0 ? bench.key_at : event.timeStamp });
      bench.key_at = -1;
    }, true);
    new MutationObserver(() => {
      const index = bench.pending.findIndex((key) => key.text === entries.dataset.query);
      if (index < 0) return;
      const done = bench.pending.splice(0, index + 1);
      requestAnimationFrame(() => {
        const frame = performance.now();
        for (const key of done) bench.samples.push({ text: key.text, ms: frame - key.at });
      });
    }).observe(entries, { attributes: true, attributeFilter: ['data-query'], childList: true });
  });
  const cdp = await page.createCDPSession();
  const results = new Map(RATES.map((rate) => [rate, new Map()]));
  const slowest = [];

  for (const query of queries) {
    for (const rate of RATES) {
      await cdp.send('Emulation.setCPUThrottlingRate', { rate });
      await page.evaluate(() => { window.stowlet_bench.samples = []; });
      await page.type('#filter', query.text, { delay: KEY_GAP_MS });
      await page.waitForFunction((text) => document.getElementById('entries').dataset.query === text &&
                                     window.stowlet_bench.pending.length === 0,
                                 { timeout: RESULT_TIMEOUT_MS }, query.text);
      await new Promise((resolve) => setTimeout(resolve, 100));
      const samples = await page.evaluate(() => window.stowlet_bench.samples);
      const kinds = results.get(rate);
      kinds.set(query.kind, (kinds.get(query.kind) ?? []).concat(samples.map((sample) => sample.ms)));
      slowest.push(...samples.map((sample) => ({ ...sample, rate })));
      // Emptied: the archive newest first again, before the next query.
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
      await page.$eval('#filter', (input) => input.select());
      await page.keyboard.press('Backspace');
      await page.waitForFunction(() => document.getElementById('entries').dataset.query === '',
                                 { timeout: RESULT_TIMEOUT_MS });
      await page.evaluate(() => { window.stowlet_bench.pending = []; });
    }
  }
  // Requests given up for a newer text have no timings.
  const requests = await page.evaluate(() => performance.getEntriesByType('resource')
      .filter((entry) => entry.name.endsWith('/search') && entry.requestStart > 0 && entry.responseEnd > 0)
      .map((entry) => entry.responseEnd - entry.requestStart));

  console.log(`queries ${queries.length} (${queries.slice(0, 4).map((query) => `"${query.text}"`).join(', ')}, …), ` +
              `a key every ${KEY_GAP_MS} ms`);
  for (const rate of RATES) {
    const kinds = results.get(rate);
    console.log(`CPU ${rate}x  all        ${figures([...kinds.values()].flat())}`);
    for (const [kind, values] of kinds) console.log(`CPU ${rate}x  ${kind.padEnd(10)} ${figures(values)}`);
    const at_rate = slowest.filter((key) => key.rate === rate);
    for (const [name, test] of [['1 char', (n) => n === 1], ['2 chars', (n) => n === 2], ['3+ chars', (n) => n >= 3]]) {
      const values = at_rate.filter((key) => test([...key.text].length)).map((key) => key.ms);
      console.log(`CPU ${rate}x  ${name.padEnd(10)} ${figures(values)}`);
    }
  }
  console.log(`POST /search request to response end, both rates: ${figures(requests)}`);
  slowest.sort((a, b) => b.ms - a.ms);
  console.log(`slowest keys: ${slowest.slice(0, 8).map((key) => `"${key.text}" ${key.ms.toFixed(0)} ms at ${key.rate}x`)
      .join(', ')}`);
  console.log(`load average (1 min) ${load_before.toFixed(2)} before, ${loadavg()[0].toFixed(2)} after`);
} finally {
  await browser?.close();
  await stowlet?.stop();
  rmSync(directory, { recursive: true, force: true });
}
