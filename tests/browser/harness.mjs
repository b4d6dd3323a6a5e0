// What the browser tests run against: the built stowlet service on a loopback port, a page
// server on another loopback port whose pages carry a strict Content-Security-Policy, and
// Debian's Chromium, headless, driven through puppeteer-core. Everything is bounded in time.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { X509Certificate, createHash } from 'node:crypto';
import { accessSync, constants, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer, request as http_request } from 'node:http';
import { createServer as create_https_server } from 'node:https';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join } from 'node:path';

import puppeteer from 'puppeteer-core';

export const PRIVATE_TOKEN = 'Browser0test0private0token0abcdefgh';
export const FEED_TOKEN = 'Browser0test0feed0token0abcdefghijk';
// As strict as the pages of large code-hosting sites, and stricter: no form may be submitted
// and no connection made from the page itself.
export const PAGE_POLICY = "default-src 'none'; form-action 'none'; connect-src 'none'";
const START_TIMEOUT_MS = 15000;
const STOP_TIMEOUT_MS = 10000;

// Debian's Chromium, or the binary named by STOWLET_CHROMIUM. Throws when there is none: a
// test that cannot find the browser fails, it never passes by skipping.
export function find_chromium() {
  const named = process.env.STOWLET_CHROMIUM;
  const candidates = named ? [named] : (process.env.PATH ?? '').split(delimiter).filter(Boolean).flatMap(
      (directory) => ['chromium', 'chromium-browser'].map((name) => join(directory, name)));
  for (const candidate of candidates) {
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not this one
    }
  }
  throw new Error(named ? `STOWLET_CHROMIUM=${named} is not an executable file`
                        : 'Chromium not found on PATH: run scripts/install-deps, or set STOWLET_CHROMIUM');
}

// A headless Chromium with a fresh profile that talks to nothing but what the tests open.
// `public_origins` are loopback host:port pairs the browser is to treat as public addresses,
// as if the page came from the internet. `proxy`, from start_https_proxy, makes its host name
// resolve to the loopback address and its certificate trusted.
export async function launch_browser({ public_origins = [], proxy } = {}) {
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage', '--hide-scrollbars',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  if (proxy) {
    args.push(`--host-resolver-rules=MAP ${proxy.host_name} 127.0.0.1`,
              `--ignore-certificate-errors-spki-list=${proxy.spki_sha256}`);
  }
  if (public_origins.length > 0) {
    args.push(`--ip-address-space-overrides=${public_origins.map((origin) => `${origin}=public`).join(',')}`);
  }
  // puppeteer adds a fresh temporary --user-data-dir and removes it on close.
  return puppeteer.launch({
    executablePath: find_chromium(), ignoreDefaultArgs: true, args, pipe: true, protocolTimeout: 30000,
    // Windows keep the size they were opened with.
    defaultViewport: null,
    timeout: START_TIMEOUT_MS,
  });
}

// Runs the built service (STOWLET_BINARY) over a new feed file, of `feed` (entries as
// write_feed takes them) when given, with a new archive beside it when `archive` is true (and
// then keeping readable copies), logging at `log_level`, and resolves once it listens, within
// `start_timeout_ms`. `log()` is everything it wrote to standard error so far. `environment`
// adds variables, such as STOWLET_CONTENT.
export async function start_stowlet({
  archive = false, feed, log_level = 'trace', start_timeout_ms = START_TIMEOUT_MS, environment: extra = {},
} = {}) {
  const binary = process.env.STOWLET_BINARY;
  if (!binary) throw new Error('STOWLET_BINARY must name the stowlet binary');
  const directory = mkdtempSync(join(tmpdir(), 'stowlet-browser-'));
  const feed_file = join(directory, 'feed.xml');
  if (feed) write_feed(feed_file, feed);
  const environment = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    STOWLET_PRIVATE_TOKEN: PRIVATE_TOKEN,
    STOWLET_FEED_TOKEN: FEED_TOKEN,
    STOWLET_ADDRESS: '127.0.0.1',
    STOWLET_PORT: '0',
    STOWLET_LOG: log_level,
  };
  if (archive) {
    environment.STOWLET_ARCHIVE = join(directory, 'archive.db');
    environment.STOWLET_CONTENT = 'readable';
  }
  Object.assign(environment, extra);
  for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) {
    if (process.env[name] !== undefined) environment[name] = process.env[name];
  }
  const child = spawn(binary, [feed_file], { env: environment, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  child.stderr.setEncoding('utf8');

  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`stowlet did not start in time:\n${log}`)), start_timeout_ms);
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`stowlet ended at start (${code ?? signal}):\n${log}`));
    });
    child.stderr.on('data', (chunk) => {
      log += chunk;
      const started = /Feed available at: http:\/\/127\.0\.0\.1:(\d+)\//.exec(log);
      if (started) {
        clearTimeout(timer);
        resolve(Number(started[1]));
      }
    });
  });

  return {
    origin: `http://127.0.0.1:${port}`,
    feed_file,
    log: () => log,
    // Stops it as Ctrl-C would and resolves with its exit status.
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGINT');
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
      const outcome = await exited;
      clearTimeout(timer);
      rmSync(directory, { recursive: true, force: true });
      return outcome;
    },
  };
}

// Serves `pages` (path -> { title, fetched_title, delay_ms, body }) on a loopback port with
// PAGE_POLICY. Browsers get `title`; stowlet's own fetch of the page (told apart by its
// User-Agent) gets the short `fetched_title`, after `delay_ms` if given, so that what lands in
// the feed shows whether the title the bookmarklet carried arrived intact. `body` is the page's
// body as HTML (a short paragraph by default). A page { raw: { type, bytes } } is served as it
// is, to browsers and stowlet alike. What was asked for, path and query, is in `requested`.
export async function start_page_server(pages) {
  const requested = [];
  const server = createServer(async (request, response) => {
    requested.push(request.url);
    const page = pages[new URL(request.url, 'http://page.test').pathname];
    if (!page) {
      response.writeHead(404).end();
      return;
    }
    if (page.raw) {
      response.writeHead(200, { 'Content-Type': page.raw.type, 'Connection': 'close' }).end(page.raw.bytes);
      return;
    }
    const from_stowlet = (request.headers['user-agent'] ?? '').startsWith('stowlet/');
    const title = from_stowlet ? page.fetched_title : page.title;
    if (from_stowlet && page.delay_ms) await new Promise((resolve) => setTimeout(resolve, page.delay_ms));
    const escaped = title.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    response.writeHead(200, {
      'Content-Type': 'text/html; charset=utf-8',
      'Content-Security-Policy': PAGE_POLICY,
      'Connection': 'close',
    });
    response.end(`<!DOCTYPE html><html><head><meta charset="utf-8"><title>${escaped}</title></head>` +
                 `<body>${page.body ?? '<p>An article.</p>'}</body></html>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    host: `127.0.0.1:${port}`,
    requested,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// An HTTPS reverse proxy on a loopback port in front of `origin`, as the shipped nginx site is:
// it passes the client's Host through. Its certificate, made here with openssl for
// `host_name`, is one the browser trusts when launched with `proxy` (see launch_browser).
export async function start_https_proxy(origin, host_name = 'stowlet.test') {
  const directory = mkdtempSync(join(tmpdir(), 'stowlet-proxy-'));
  const key = join(directory, 'key.pem');
  const certificate = join(directory, 'cert.pem');
  const made = spawnSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', `/CN=${host_name}`, '-addext', `subjectAltName=DNS:${host_name}`, '-keyout', key, '-out', certificate,
  ], { encoding: 'utf8', timeout: START_TIMEOUT_MS });
  if (made.status !== 0) throw new Error(`openssl could not make a certificate: ${made.stderr ?? made.error}`);
  const pem = readFileSync(certificate);
  const spki = new X509Certificate(pem).publicKey.export({ type: 'spki', format: 'der' });
  const upstream = new URL(origin);
  const server = create_https_server({ key: readFileSync(key), cert: pem }, (request, response) => {
    const forwarded = http_request({
      host: upstream.hostname, port: upstream.port, method: request.method, path: request.url,
      headers: request.headers, timeout: START_TIMEOUT_MS,
    }, (answer) => {
      response.writeHead(answer.statusCode, answer.headers);
      answer.pipe(response);
    });
    forwarded.on('error', () => response.destroy());
    forwarded.on('timeout', () => forwarded.destroy());
    request.pipe(forwarded);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `https://${host_name}:${port}`,
    host_name,
    spki_sha256: createHash('sha256').update(spki).digest('base64'),
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => {
        rmSync(directory, { recursive: true, force: true });
        resolve();
      });
    }),
  };
}

// The bookmarklet as the /stow window tells users to make it, with `token` put in.
export async function bookmarklet_from(browser, stow_url, token) {
  const page = await browser.newPage();
  try {
    await page.goto(stow_url);
    const code = await page.$eval('#bookmarklet', (element) => element.textContent);
    return code.replace('YOUR_PRIVATE_TOKEN', token);
  } finally {
    await page.close();
  }
}

// Runs a javascript: address in `page` the way the browser runs a bookmark: its code, with
// percent-escapes decoded, outside the page's Content-Security-Policy, as a user gesture.
// Resolves with the window it opened.
export async function click_bookmarklet(page, address, timeout_ms = 10000) {
  if (!address.startsWith('javascript:')) throw new Error(`not a bookmarklet: ${address}`);
  const popup = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the bookmarklet opened no window')), timeout_ms);
    page.once('popup', (opened) => {
      clearTimeout(timer);
      resolve(opened);
    });
  });
  await page.evaluate(decodeURIComponent(address.slice('javascript:'.length)));
  return popup;
}

// Resolves when the window has closed, false when it is still open after `timeout_ms`.
export function closed(page, timeout_ms) {
  if (page.isClosed()) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), timeout_ms);
    page.once('close', () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

// The window's state once it has an answer: which one, what it says, and its address.
export async function answer_in(popup, timeout_ms = 30000) {
  await popup.waitForFunction(() => ['added', 'duplicate', 'removed', 'failed', 'asking'].includes(document.body.className),
                              { timeout: timeout_ms, polling: 'mutation' });
  return popup.evaluate(() => ({
    state: document.body.className,
    outcome: document.getElementById('outcome').textContent,
    subject: document.getElementById('subject').textContent,
    advice: document.getElementById('advice').textContent,
    buttons: [...document.querySelectorAll('#answer button')].filter((button) => !button.hidden)
        .map((button) => button.textContent),
    asks_for_token: !document.getElementById('token-form').hidden,
    address: location.href,
    size: [window.innerWidth, window.innerHeight],
  }));
}

// The entries of an Atom document as { title, link }, read by the browser's XML parser.
export async function feed_entries(browser, xml) {
  const page = await browser.newPage();
  try {
    return await page.evaluate((text) => {
      const document = new DOMParser().parseFromString(text, 'application/xml');
      return [...document.getElementsByTagName('entry')].map((entry) => ({
        title: entry.getElementsByTagName('title')[0]?.textContent,
        link: entry.getElementsByTagName('link')[0]?.getAttribute('href'),
      }));
    }, xml);
  } finally {
    await page.close();
  }
}

// Replaces the feed file with an Atom document of `entries` ({ title, url, updated: a Date, and
// optionally content, a readable copy's HTML }), in file order, as a save does: a new file
// renamed over it. The service reads the file again for the next request, since its bytes
// changed.
export function write_feed(feed_file, entries) {
  const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;');
  const newest = entries.reduce((latest, entry) => (entry.updated > latest ? entry.updated : latest), new Date(0));
  const body = entries.map((entry, index) => `  <entry><title>${escape(entry.title)}</title>` +
      `<id>tag:stowlet.test,2024:${index}</id><updated>${entry.updated.toISOString()}</updated>` +
      `<link href="${escape(entry.url)}"/>` +
      (entry.content ? `<content type="html">${escape(entry.content)}</content>` : '') + '</entry>\n').join('');
  const next = join(dirname(feed_file), 'feed.xml.next');
  writeFileSync(next, '<?xml version="1.0" encoding="utf-8"?>\n<feed xmlns="http://www.w3.org/2005/Atom">\n' +
      `  <title>stowlet</title>\n  <id>tag:stowlet.test,2024:feed</id>\n  <updated>${newest.toISOString()}</updated>\n` +
      `${body}</feed>\n`);
  renameSync(next, feed_file);
}

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
// The rules of WCAG 2.2 A and AA that axe-core checks (contrast, labels and target size among them).
const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];

// axe-core's violations on the page as it is now, as "rule: element, element" lines. It runs
// through the DevTools protocol, which the page's Content-Security-Policy does not govern.
export async function accessibility_violations(page) {
  await page.evaluate(AXE_SOURCE);
  const violations = await page.evaluate((tags) => window.axe.run(document, {
    runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'],
  }).then((results) => results.violations.map((violation) => `${violation.id}: ` +
      violation.nodes.map((node) => `${node.target.join(' ')} (${node.failureSummary.replace(/\s+/g, ' ')})`)
          .join(', '))), AXE_TAGS);
  return violations;
}

// Fails unless the page, in the state `name`, has no axe-core violation and no control under
// 44 CSS pixels either way.
export async function expect_accessible(name, page) {
  assert.deepEqual(await accessibility_violations(page), [], `${name}: axe-core`);
  assert.deepEqual(await small_targets(page), [], `${name}: controls under 44x44`);
}

// Every control on screen smaller than `minimum` CSS pixels either way, as "element WxH". A
// checkbox counts as the label around it, which takes its taps.
export function small_targets(page, minimum = 44) {
  return page.evaluate((least) => {
    const controls = document.querySelectorAll('button, a[href], input, select, textarea, summary');
    const small = [];
    for (const control of controls) {
      if (control.getClientRects().length === 0 || getComputedStyle(control).visibility === 'hidden') continue;
      const target = control.type === 'checkbox' && control.closest('label') ? control.closest('label') : control;
      const box = target.getBoundingClientRect();
      if (box.width < least || box.height < least) {
        small.push(`${control.tagName.toLowerCase()}#${control.id || control.className} ` +
                   `${Math.round(box.width)}x${Math.round(box.height)}`);
      }
    }
    return small;
  }, minimum);
}
