// The owner's page of a service that keeps an archive, in the order a person meets its states:
// the archive listed newest first with what is still in the feed marked, a page more, an entry
// opened and the way back to the same place in the list; a search as one types, with snippets
// shown as text; the reading view of a readable copy (its frame sandboxed, its policy, its
// image, its size and colours) and the way back to the same query; an entry that left the feed
// put back into it; a removal undone by keyboard; and Import or export. Each step checks what
// the person would see, then hands the page to `at_state(name, page)`.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { PRIVATE_TOKEN, feed_entries } from './harness.mjs';
import { owner_page } from './owner_states.mjs';

const ANSWER_TIMEOUT_MS = 30000;
const DAY_MS = 24 * 3600 * 1000;
const GIF = Buffer.from('R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==', 'base64');
export const TOPICS = [
  'How to keep a sourdough starter alive through the summer', 'A field guide to Alpine wildflowers',
  'Why the night sky is dark', 'Repairing a bicycle wheel with a broken spoke', 'The long history of the pencil',
  'Ten quiet walks along the Thames', 'Understanding the tides', 'What makes a good cup of tea',
  'A beginner\'s guide to birdsong', 'The maths of a perfect paper plane',
];
const OLD_COUNT = 10;
// Markup in the text of a page: its copy holds it as text, and so does a snippet of it.
export const MARKUP = '<img src=x onerror="document.title=\'snippet ran\'">';
const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const paragraphs = (subject, count) => Array.from({ length: count }, (_, index) =>
  `<p>Paragraph ${index + 1} on ${subject}: enough plain sentences for a readable copy, about how it is ` +
  'done, why it matters, and what the people who study it have found over the years.</p>').join('');

// The pages the archive's links point to: three with readable copies (one with an image, a
// link, markup as text and a script) and one for each entry of the feed written at start.
export function archive_pages() {
  const pages = {
    '/zebrafish': {
      title: 'How zebrafish get their stripes', fetched_title: 'How zebrafish get their stripes',
      body: `<article><h1>How zebrafish get their stripes</h1>${paragraphs(`zebrafish ${escape(MARKUP)}`, 3)}<figure><img src="/fish.gif" width="600" height="300" alt="A fish">` +
            `</figure>${paragraphs('stripes', 6)}<p>See <a href="/other">the other page</a>.</p>` +
            '<script>document.title = "copy ran"</script></article>',
    },
    '/tea': { title: 'Brewing tea', fetched_title: 'Brewing tea', body: `<article>${paragraphs('tea', 5)}</article>` },
    '/birdsong': {
      title: 'Learning birdsong', fetched_title: 'Learning birdsong', body: `<article>${paragraphs('birdsong', 5)}</article>`,
    },
    '/fish.gif': { raw: { type: 'image/gif', bytes: GIF } },
  };
  for (let index = 0; index < 60; ++index) {
    pages[`/old/${index}`] = { title: old_title(index), fetched_title: old_title(index) };
  }
  return pages;
}

const old_title = (index) => (index < TOPICS.length ? TOPICS[index] :
                                                      `${TOPICS[index % TOPICS.length]}, part ${index}`);

// 60 entries, oldest first: the first OLD_COUNT are 40 days old and leave the feed at the first
// add (the feed keeps at least 50), the rest are an hour apart. The archive takes them all in
// at start, without copies.
export function archive_feed(pages_origin, now = Date.now()) {
  return Array.from({ length: 60 }, (_, index) => ({
    title: old_title(index),
    url: `${pages_origin}/old/${index}`,
    updated: new Date(index < OLD_COUNT ? now - 40 * DAY_MS + index * 60000 : now - (60 - index) * 3600000),
  }));
}

// The three links with copies, added once the service runs: the first add trims the old ones.
export async function add_copies(stowlet, pages) {
  for (const path of ['/zebrafish', '/tea', '/birdsong']) {
    const answer = await fetch(`${stowlet.origin}/add`, {
      method: 'POST', body: new URLSearchParams({ token: PRIVATE_TOKEN, url: pages.origin + path }),
    });
    assert.equal(answer.status, 201, `${path}: ${await answer.text()}`);
  }
}

const text_of = (page, id) => page.$eval(`#${id}`, (element) => element.textContent);
const titles = (page) => page.$$eval('#entries .title', (shown) => shown.map((title) => title.textContent));
// The focused control: its id, or the title of its row and its class.
const active = (page) => page.evaluate(() => {
  const focused = document.activeElement;
  return focused.id || `${focused.className}: ${focused.closest('li')?.querySelector('.title')?.textContent}`;
});

// Waits until the list shows the answer for `query` with `count` rows.
async function results(page, query, count) {
  await page.waitForFunction((wanted, rows) => document.getElementById('entries').dataset.query === wanted &&
                                 (rows === undefined || document.querySelectorAll('#entries li').length === rows),
                             { timeout: ANSWER_TIMEOUT_MS, polling: 'mutation' }, query, count).catch(async (error) => {
    const shown = await page.evaluate(() => `"${document.getElementById('entries').dataset.query}": ` +
        `${document.querySelectorAll('#entries li').length} rows, "${document.getElementById('list-status').textContent}"`);
    throw new Error(`${error.message}: waiting for ${count} rows for "${query}", ${shown}`);
  });
}

// Types `query` into the emptied find field, and waits for its results.
async function search(page, query, count) {
  if (await page.$eval('#filter', (input) => input.value) !== '') {
    await page.$eval('#filter', (input) => input.select());
    await page.keyboard.press('Backspace');
    await results(page, '');
  }
  await page.type('#filter', query);
  await results(page, query, count);
}

const in_view = (page) => page.evaluate(() => !document.getElementById('links').hidden);

// On a service started with archive_feed and then add_copies, as nothing else changed it.
export async function walk_archive_states({ browser, stowlet, pages, viewport, scheme, at_state }) {
  const stow_url = `${stowlet.origin}/stow`;
  const { page, close } = await owner_page(browser, stow_url, { viewport, scheme, token: PRIVATE_TOKEN });
  try {
    // The archive, newest first, a page at a time; what is in the feed is marked.
    await page.goto(stow_url);
    await results(page, '', 50);
    assert.deepEqual((await titles(page)).slice(0, 3),
                     ['Learning birdsong', 'Brewing tea', 'How zebrafish get their stripes']);
    const total = 60 + 3;
    assert.equal(await text_of(page, 'list-status'), `${total} links, the newest 50 shown.`);
    assert.equal(await page.$eval('#entries li:first-child .in-feed', (mark) => mark.textContent), 'In your feed');
    assert.equal(await page.$eval('#filter', (input) => input.placeholder), 'Words of its title or text');
    assert.equal(await page.$eval('#transfer', (element) => element.hidden), false);
    await at_state('archive-list', page);

    await page.click('#more');
    await results(page, '', total);
    assert.equal(await text_of(page, 'list-status'), `${total} links`);
    assert.equal(await page.$eval('#more-row', (element) => element.hidden), true);
    // The focus is on the first row that came, and the old entries are not in the feed.
    assert.equal(await active(page), 'entry: ' + (await titles(page))[50]);
    const marks = await page.$$eval('#entries li', (items) => items.map((item) => ({
      in_feed: item.querySelector('.in-feed') !== null, put_back: item.querySelector('.put-back') !== null,
    })));
    assert.equal(marks.filter((mark) => mark.in_feed).length, total - OLD_COUNT);
    assert.ok(marks.slice(-OLD_COUNT).every((mark) => !mark.in_feed && mark.put_back));

    // An entry without a copy opened from far down the list, then the browser's Back: the same
    // rows, not loaded again, at the same place.
    const oldest = await page.$('#entries li:last-child .entry');
    await oldest.evaluate((entry) => {
      entry.scrollIntoView({ block: 'center' });
      entry.closest('li').dataset.seen = 'yes';
    });
    const scrolled = await page.evaluate(() => window.scrollY);
    assert.ok(scrolled > 0);
    await oldest.click();
    await page.waitForFunction(() => /No readable copy/.test(document.getElementById('reader-status').textContent),
                               { timeout: ANSWER_TIMEOUT_MS });
    assert.equal(await text_of(page, 'reader-title'), old_title(0));
    await page.goBack();
    await page.waitForFunction(() => !document.getElementById('links').hidden, { timeout: ANSWER_TIMEOUT_MS });
    assert.equal(await page.$eval('#entries li:last-child', (item) => item.dataset.seen), 'yes');
    assert.equal(await page.evaluate(() => window.scrollY), scrolled);
    assert.equal(await active(page), `entry: ${old_title(0)}`);

    // One letter begins nearly every word: the list stays newest first until a second comes.
    await page.type('#filter', 'z');
    await results(page, 'z', total);
    assert.equal(await text_of(page, 'list-status'), 'Type one more letter to search.');
    // Then it is found as one types, best first, with a snippet of the text, which stays text.
    await page.type('#filter', 'ebraf');
    await results(page, 'zebraf', 1);
    assert.equal(await text_of(page, 'list-status'), '1 link found.');
    assert.deepEqual(await titles(page), ['How zebrafish get their stripes']);
    const snippet = await page.$eval('#entries .snippet', (shown) => shown.textContent);
    assert.ok(snippet.includes(MARKUP), snippet);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#entries img').length), 0);
    await at_state('search', page);

    // The reading view: the copy in a frame that runs no script, submits no form and has an
    // origin of its own, with a policy that loads images only.
    await page.click('#entries li:first-child .entry');
    await page.waitForFunction(() => !document.getElementById('reader-frame').hidden, { timeout: ANSWER_TIMEOUT_MS });
    const frame_element = await page.$('#reader-frame');
    const { sandbox, srcdoc, box } = await frame_element.evaluate((frame) => ({
      sandbox: [...frame.sandbox], srcdoc: frame.srcdoc, box: frame.getBoundingClientRect().toJSON(),
    }));
    assert.deepEqual(sandbox, ['allow-popups', 'allow-popups-to-escape-sandbox']);
    assert.ok(srcdoc.includes('<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; ' +
                              'img-src https: http: data:; style-src \'unsafe-inline\'">'), srcdoc.slice(0, 400));
    const frame = await frame_element.contentFrame();
    await frame.waitForFunction(() => document.images.length > 0 && document.images[0].complete,
                                { timeout: ANSWER_TIMEOUT_MS });
    const inside = await frame.evaluate(() => ({
      paragraphs: document.querySelectorAll('p').length,
      scripts: document.scripts.length,
      image: document.images[0].naturalWidth,
      font: getComputedStyle(document.body).fontSize,
      background: getComputedStyle(document.documentElement).backgroundColor,
      sideways: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      title: document.title,
    }));
    assert.ok(inside.paragraphs >= 9, JSON.stringify(inside));
    assert.equal(inside.scripts, 0);
    assert.equal(inside.image, 1, 'the image loaded');
    assert.equal(inside.font, '18px', 'the reading style applies');
    assert.equal(inside.background, scheme === 'dark' ? 'rgb(18, 18, 18)' : 'rgb(255, 255, 255)');
    assert.ok(inside.sideways <= 0, `the copy scrolls sideways by ${inside.sideways} px`);
    // Wide enough to read, and most of the window's height.
    assert.ok(box.width >= Math.min(viewport.width - 40, 700), JSON.stringify(box));
    assert.ok(box.height >= viewport.height * 0.6, JSON.stringify(box));
    assert.deepEqual(await page.$eval('#reader-original', (link) => [link.href, link.target, link.rel]),
                     [`${pages.origin}/zebrafish`, '_blank', 'noopener noreferrer']);
    assert.notEqual(await page.title(), 'snippet ran');
    await at_state('reader', page);

    // Back, by its button: the same query and results, the focus where it was.
    await page.click('#reader-back');
    await page.waitForFunction(() => !document.getElementById('links').hidden, { timeout: ANSWER_TIMEOUT_MS });
    assert.equal(await page.$eval('#filter', (input) => input.value), 'zebraf');
    assert.deepEqual(await titles(page), ['How zebrafish get their stripes']);
    assert.equal(await active(page), 'entry: How zebrafish get their stripes');
    assert.equal(await page.evaluate(() => history.state), null);

    // An entry that left the feed goes back into it, with its title.
    const wanted = old_title(1);
    await search(page, wanted);
    const at = (await titles(page)).indexOf(wanted);
    assert.ok(at >= 0, `"${wanted}" among ${await titles(page)}`);
    const row = `#entries li:nth-child(${at + 1})`;
    await page.click(`${row} .put-back`);
    await page.waitForFunction((selector) => document.querySelector(`${selector} .in-feed`) !== null,
                               { timeout: ANSWER_TIMEOUT_MS }, row);
    assert.equal(await text_of(page, 'toast-text'), `Back in your feed: “${wanted}”.`);
    assert.equal(await page.$(`${row} .put-back`), null);
    assert.equal(await active(page), `entry: ${wanted}`);
    const in_feed = await feed_entries(browser, readFileSync(stowlet.feed_file, 'utf8'));
    assert.ok(in_feed.some((entry) => entry.link === `${pages.origin}/old/1` && entry.title === wanted));
    await at_state('put-back', page);

    // Found again, it is one entry, in the feed.
    await search(page, wanted);
    const again = await page.$$eval('#entries li', (items, title) => items.filter(
        (item) => item.querySelector('.title').textContent === title).map(
        (item) => item.querySelector('.in-feed') !== null), wanted);
    assert.deepEqual(again, [true]);

    // Removed by keyboard, and back by Undo, which has the focus.
    await search(page, 'zebrafish stripes', 1);
    await page.focus('#entries li:first-child .remove');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.id === 'toast-undo', { timeout: ANSWER_TIMEOUT_MS });
    assert.equal(await page.$$eval('#entries li', (items) => items.length), 0);
    await page.keyboard.press('Enter');
    await results(page, 'zebrafish stripes', 1);
    await page.waitForFunction(() => document.activeElement === document.querySelector('#entries li .entry'),
                               { timeout: ANSWER_TIMEOUT_MS });

    // Import or export, each saying what came of it.
    await search(page, '', 50);
    await page.click('#transfer summary');
    await at_state('transfer', page);
    await import_and_export(page);
    assert.equal(await in_view(page), true);
  } finally {
    await close();
  }
}

// A bookmarks file imported from the page, and the archive exported: the summary shown, the
// file saved.
async function import_and_export(page) {
  const directory = mkdtempSync(join(tmpdir(), 'stowlet-import-'));
  try {
    const file = join(directory, 'bookmarks.html');
    writeFileSync(file, '<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n' +
                  '<DT><A HREF="https://example.org/imported" ADD_DATE="1700000000">Imported</A>\n</DL>\n');
    await (await page.$('#import-file')).uploadFile(file);
    await page.waitForFunction(() => !/^Importing “/.test(document.getElementById('import-status').textContent) &&
                                   document.getElementById('import-status').textContent !== '',
                               { timeout: ANSWER_TIMEOUT_MS });
    assert.match(await text_of(page, 'import-status'), /^Imported 1, already there 0, invalid 0, /);

    const saved = join(directory, 'saved');
    const session = await page.browser().target().createCDPSession();
    await session.send('Browser.setDownloadBehavior',
                       { behavior: 'allow', downloadPath: saved, browserContextId: page.browserContext().id });
    await page.click('#export');
    await page.waitForFunction(() => document.getElementById('export-status').textContent !== 'Exporting…',
                               { timeout: ANSWER_TIMEOUT_MS });
    assert.equal(await text_of(page, 'export-status'), 'Exported as stowlet.html.');
    let exported = '';
    for (let wait = 0; wait < 100 && !exported.includes('</DL>'); ++wait) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      try {
        exported = readFileSync(join(saved, 'stowlet.html'), 'utf8');
      } catch {
        // not there yet
      }
    }
    assert.ok(exported.includes('HREF="https://example.org/imported"'), exported.slice(0, 300));
    assert.ok(exported.includes('How zebrafish get their stripes'));
  } finally {
    rmSync(directory, { recursive: true, force: true });
  }
}
