// The owner's page in headless Chromium, against the built service, on a phone (375x667) and on
// a computer (1280x800), light and dark: every state of owner_states.mjs does what it shows,
// and axe-core finds no WCAG 2.2 A or AA violation there (contrast, labels and target size
// among them) while every control is at least 44 CSS pixels square. The shared link of a share
// reaches neither the service's log nor any address with the token.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, describe, it } from 'node:test';

import {
  FEED_TOKEN, PRIVATE_TOKEN, answer_in, click_bookmarklet, expect_accessible, feed_entries, launch_browser,
  start_page_server, start_stowlet, write_feed,
} from './harness.mjs';
import { SCHEMES, VIEWPORTS, owner_page, walk_states } from './owner_states.mjs';

describe('the owner\'s page', () => {
  let stowlet;
  let pages;
  let browser;

  before(async () => {
    stowlet = await start_stowlet();
    pages = await start_page_server({
      '/newest': { title: 'What makes a good cup of tea', fetched_title: 'Tea' },
      '/pasted': { title: 'A page pasted into the list', fetched_title: 'A page pasted into the list' },
      '/sender': { title: 'A page that sends the browser to stowlet', fetched_title: 'x' },
    });
    browser = await launch_browser();
  });

  after(async () => {
    await browser?.close();
    await pages?.close();
    await stowlet?.stop();
  });

  for (const [device, viewport] of Object.entries(VIEWPORTS)) {
    for (const scheme of SCHEMES) {
      it(`works in every state on a ${device}, ${scheme}, without accessibility violations`, async () => {
        const states = [];
        await walk_states({
          browser, stowlet, pages, viewport, scheme,
          at_state: async (name, page) => {
            states.push(name);
            await expect_accessible(name, page);
          },
        });
        assert.deepEqual(states, ['setup', 'list', 'filter', 'removed', 'pasted', 'phone', 'scanned', 'foreign-share']);
      });
    }
  }

  it('lists what the feed holds as text, and only web addresses as links', async () => {
    const markup = '<img src=x onerror="document.title=\'script ran\'">';
    write_feed(stowlet.feed_file, [
      { title: 'A script address', url: 'javascript:document.title="script ran"', updated: new Date() },
      { title: markup, url: 'https://example.org/markup', updated: new Date() },
    ]);
    const { page, close } = await owner_page(browser, `${stowlet.origin}/stow`,
                                             { viewport: VIEWPORTS.phone, scheme: 'light', token: PRIVATE_TOKEN });
    await page.goto(`${stowlet.origin}/stow`);
    await page.waitForFunction(() => document.querySelectorAll('#entries li').length === 2, { timeout: 30000 });
    const shown = await page.$$eval('#entries .entry', (entries) => entries.map((entry) => ({
      tag: entry.tagName, href: entry.getAttribute('href'), title: entry.querySelector('.title').textContent,
    })));
    assert.deepEqual(shown, [
      { tag: 'A', href: 'https://example.org/markup', title: markup },
      { tag: 'DIV', href: null, title: 'A script address' },
    ]);
    assert.equal(await page.evaluate(() => document.querySelectorAll('main img').length), 0);
    await page.click('#entries div.entry');
    assert.notEqual(await page.title(), 'script ran');
    await close();
  });

  it('offers the bookmarklet with the remembered token in it, to drag to the bookmarks bar or to copy', async () => {
    write_feed(stowlet.feed_file, []);
    const stow_url = `${stowlet.origin}/stow`;
    const { page, close } = await owner_page(browser, stow_url,
                                             { viewport: VIEWPORTS.computer, scheme: 'light', token: PRIVATE_TOKEN });
    try {
      await page.browserContext().overridePermissions(stowlet.origin, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
      await page.goto(stow_url);
      await page.waitForFunction(() => !document.getElementById('bookmarklet-ready').hidden, { timeout: 30000 });
      assert.equal(await page.$eval('#bookmarklet-manual', (element) => element.hidden), true);
      // The token is in the bookmark, not on the screen.
      assert.equal((await page.$eval('#computer', (element) => element.innerText)).includes(PRIVATE_TOKEN), false);
      const address = await page.$eval('#bookmarklet-link', (link) => link.href);
      await page.click('#bookmarklet-copy');
      await page.waitForFunction(() => document.getElementById('bookmarklet-status').textContent !== '');
      assert.match(await page.$eval('#bookmarklet-status', (element) => element.textContent), /^Copied/);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), address);
      // Clicked on this page it only says where it works.
      await page.click('#bookmarklet-link');
      assert.equal(await page.evaluate(() => location.href), stow_url);

      // Clicked as a bookmark on another page, it adds that page.
      const other = await page.browserContext().newPage();
      await other.goto(`${pages.origin}/pasted`);
      const popup = await click_bookmarklet(other, address);
      assert.equal((await answer_in(popup)).state, 'added');
      const in_feed = await feed_entries(browser, readFileSync(stowlet.feed_file, 'utf8'));
      assert.deepEqual(in_feed.map((entry) => entry.link), [`${pages.origin}/pasted`]);
    } finally {
      await close();
    }
  });

  it('serves the QR code library as npm has it, unchanged', async () => {
    const response = await fetch(`${stowlet.origin}/qrcode.js`);
    assert.equal(response.status, 200);
    // The package's main file is dist/qrcode.js.
    const vendored = createRequire(import.meta.url).resolve('qrcode-generator');
    assert.equal(await response.text(), readFileSync(vendored, 'utf8'));
  });

  it('logs a share without what was shared, and neither token', async () => {
    const { code } = await stowlet.stop();
    assert.equal(code, 0);
    const log = stowlet.log();
    assert.match(log, /"GET \/stow" 200 /);
    assert.match(log, /"POST \/list" 200 /);
    assert.match(log, /"GET \/qrcode.js" 200 /);
    assert.equal(log.includes('shared-by-another-site'), false);
    assert.equal(log.includes(PRIVATE_TOKEN), false);
    assert.equal(log.includes(FEED_TOKEN), false);
  });
});
