// The bookmarklet and the /stow window in headless Chromium, against the built service: the
// link is added from a page whose policy forbids forms and connections, with its exact title;
// the second time it is a duplicate; a wrong token shows the failure, and a second click
// reuses the open window; the private token appears neither in the window's address nor in
// the service's log.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';

import {
  FEED_TOKEN, PRIVATE_TOKEN, answer_in, bookmarklet_from, click_bookmarklet, closed, feed_entries,
  launch_browser, start_page_server, start_stowlet,
} from './harness.mjs';

// Characters that break naive escaping in HTML, XML, form encoding and the fragment itself.
const TITLE = 'Crème brûlée & <b>tags</b> + 100% "quoted" #1 = 東京 🍮 naïve';
const ARTICLE = '/article/caf%C3%A9?a=1&b=x+y%2Fz&c=%26';
const WINDOW_CLOSES_WITHIN_MS = 5000;
const WRONG_TOKEN = 'not-the-token-but-just-as-long-as-it';

describe('the /stow window', () => {
  let stowlet;
  let pages;
  let browser;
  let stow_url;

  before(async () => {
    stowlet = await start_stowlet();
    stow_url = `${stowlet.origin}/stow`;
    pages = await start_page_server({
      '/article/caf%C3%A9': { title: TITLE, fetched_title: 'Short' },
      '/other': { title: 'Another page', fetched_title: 'Another page' },
    });
    // The page is treated as coming from the internet, as the pages people stow do.
    browser = await launch_browser({ public_origins: [pages.host] });
  });

  after(async () => {
    await browser?.close();
    await pages?.close();
    await stowlet?.stop();
  });

  it('opens on setting up the device, with the bookmarklet for this service, when opened without a fragment',
     async () => {
       const page = await browser.newPage();
       await page.goto(stow_url);
       const shown = await page.evaluate(() => ({
         setup: !document.getElementById('setup').hidden,
         computer: !document.getElementById('computer').hidden,
         answer: !document.getElementById('answer').hidden,
         text: document.getElementById('computer').textContent,
         code: document.getElementById('bookmarklet').textContent,
       }));
       await page.close();
       assert.equal(shown.setup, true);
       assert.equal(shown.computer, true);
       assert.equal(shown.answer, false);
       assert.match(shown.text, /YOUR_PRIVATE_TOKEN/);
       assert.ok(shown.code.startsWith(`javascript:(function(){window.open('${stow_url}#'+`), shown.code);
     });

  it('adds the page with its exact title where the page forbids forms and connections, then answers Duplicate',
     async () => {
       const bookmarklet = await bookmarklet_from(browser, stow_url, PRIVATE_TOKEN);
       const page = await browser.newPage();
       const article = `${pages.origin}${ARTICLE}#part-2`;
       await page.goto(article);
       assert.equal(await page.title(), TITLE);
       // The page's policy holds: the old fetch bookmarklet gets nowhere here.
       const fetched = await page.evaluate(
           (add) => fetch(add, { method: 'POST', body: new URLSearchParams({ url: location.href }) })
               .then(() => 'sent', () => 'refused'),
           `${stowlet.origin}/add`);
       assert.equal(fetched, 'refused');

       const first = await click_bookmarklet(page, bookmarklet);
       const added = await answer_in(first);
       assert.equal(added.state, 'added', JSON.stringify(added));
       assert.equal(added.outcome, 'Added');
       assert.equal(added.subject, TITLE);
       assert.equal(added.address, stow_url);
       // A small window of its own, not a tab (headless Chromium may take a pixel off the height).
       assert.equal(added.size[0], 420);
       assert.ok(Math.abs(added.size[1] - 240) <= 2, `height ${added.size[1]}`);
       assert.equal(await closed(first, WINDOW_CLOSES_WITHIN_MS), true, 'the window closes after a success');

       const entries = await feed_entries(browser, readFileSync(stowlet.feed_file, 'utf8'));
       assert.deepEqual(entries, [{ title: TITLE, link: article }]);

       const second = await click_bookmarklet(page, bookmarklet);
       const duplicate = await answer_in(second);
       assert.equal(duplicate.state, 'duplicate', JSON.stringify(duplicate));
       assert.equal(duplicate.outcome, 'Duplicate');
       assert.equal(duplicate.address, stow_url);
       assert.equal(await closed(second, WINDOW_CLOSES_WITHIN_MS), true);
       assert.equal((await feed_entries(browser, readFileSync(stowlet.feed_file, 'utf8'))).length, 1);
       await page.close();
     });

  it('shows a wrong token as a failure with what to do, and stays open until closed', async () => {
    const bookmarklet = await bookmarklet_from(browser, stow_url, WRONG_TOKEN);
    const page = await browser.newPage();
    await page.goto(`${pages.origin}/other`);
    const popup = await click_bookmarklet(page, bookmarklet);
    const failed = await answer_in(popup);
    assert.equal(failed.state, 'failed', JSON.stringify(failed));
    assert.equal(failed.outcome, 'Not added');
    assert.equal(failed.subject, 'Failed: Invalid token');
    assert.match(failed.advice, /STOWLET_PRIVATE_TOKEN/);
    assert.equal(failed.address, stow_url);
    assert.equal(await closed(popup, 2500), false, 'a failure stays on screen');
    // The click closes the window it is dispatched to, so the protocol may lose the target
    // before it acknowledges the mouse event: that loss is the expected outcome, not a failure.
    await popup.click('#close').catch((error) => {
      if (!/Target closed|Session closed/.test(error.message)) throw error;
    });
    assert.equal(await closed(popup, WINDOW_CLOSES_WITHIN_MS), true, 'the Close button closes it');
    await page.close();
  });

  it('reuses the open window when the bookmarklet is clicked again', async () => {
    const page = await browser.newPage();
    await page.goto(`${pages.origin}/other`);
    const popup = await click_bookmarklet(page, await bookmarklet_from(browser, stow_url, WRONG_TOKEN));
    assert.equal((await answer_in(popup)).state, 'failed');
    // The bookmark mended, the same window takes the new fragment.
    await page.evaluate(
        decodeURIComponent((await bookmarklet_from(browser, stow_url, PRIVATE_TOKEN)).slice('javascript:'.length)));
    await popup.waitForFunction(() => document.body.className === 'added', { timeout: 30000, polling: 'mutation' });
    assert.equal(await popup.evaluate(() => location.href), stow_url);
    assert.equal(await closed(popup, WINDOW_CLOSES_WITHIN_MS), true);
    const entries = await feed_entries(browser, readFileSync(stowlet.feed_file, 'utf8'));
    assert.deepEqual(entries.map((entry) => entry.title), [TITLE, 'Another page']);
    await page.close();
  });

  it('never lets either token reach the log, even at trace level', async () => {
    const { code } = await stowlet.stop();
    assert.equal(code, 0);
    const log = stowlet.log();
    // The window was fetched and the form posted, and the records of both are there.
    assert.match(log, /"GET \/stow" 200 /);
    assert.match(log, /"POST \/add" 201 /);
    assert.match(log, /"POST \/add" 401 /);
    assert.equal(log.includes(PRIVATE_TOKEN), false);
    assert.equal(log.includes(FEED_TOKEN), false);
  });
});
