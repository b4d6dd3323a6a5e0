// The installable web app in headless Chromium, against the built service: installable from
// http://127.0.0.1 and from behind an HTTPS proxy (and not from a plain address of another
// name); shares to /stow with the link in url or only inside text, with and without a
// remembered token; a share another site sent waits for the person; Undo after Added, never
// after Duplicate; remembering and forgetting the token; markup in a share stays text; the
// private token in no address the page loads and not in the trace-level log.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';

import {
  FEED_TOKEN, PRIVATE_TOKEN, answer_in, bookmarklet_from, click_bookmarklet, closed, feed_entries, launch_browser,
  start_https_proxy, start_page_server, start_stowlet,
} from './harness.mjs';

const TOKEN_KEY = 'stowlet.token';
const WRONG_TOKEN = 'not-the-token-but-just-as-long-as-it';
const ANSWER_TIMEOUT_MS = 30000;

describe('the web app', () => {
  let stowlet;
  let pages;
  let proxy;
  let browser;
  let stow_url;
  // Every address any page of the tests loaded, to look for the token in at the end.
  const loaded = [];

  before(async () => {
    stowlet = await start_stowlet();
    stow_url = `${stowlet.origin}/stow`;
    pages = await start_page_server({
      '/shared': { title: 'A shared page', fetched_title: 'x' },
      '/in-text': { title: 'A page shared as text', fetched_title: 'x' },
      '/again': { title: 'Shared twice', fetched_title: 'x' },
      '/sent': { title: 'Sent by another site', fetched_title: 'x' },
      '/stale': { title: 'Stale token', fetched_title: 'x' },
      '/window': { title: 'From the bookmarklet', fetched_title: 'x' },
      '/markup': { title: 'Markup', fetched_title: 'x' },
      '/sender': { title: 'A page that sends the browser to stowlet', fetched_title: 'x' },
      '/closing': { title: 'Closed after adding', fetched_title: 'x' },
    });
    proxy = await start_https_proxy(stowlet.origin);
    browser = await launch_browser({ proxy });
  });

  after(async () => {
    await browser?.close();
    await proxy?.close();
    await pages?.close();
    await stowlet?.stop();
  });

  // A page in a browser context of its own (its own storage), with `token` remembered on
  // stowlet's origin when given.
  async function fresh_page({ token } = {}) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    page.on('request', (request) => loaded.push(request.url()));
    if (token) {
      await page.goto(stow_url);
      await page.evaluate((key, value) => localStorage.setItem(key, value), TOKEN_KEY, token);
    }
    return { page, close: () => context.close() };
  }

  const remembered = (page) => page.evaluate((key) => localStorage.getItem(key), TOKEN_KEY);
  const entries = () => feed_entries(browser, readFileSync(stowlet.feed_file, 'utf8'));
  const share_url = (fields) => `${stow_url}?${new URLSearchParams(fields)}`;

  // Waits until the page's state is no longer `state`, then reads the answer.
  async function answer_after(page, state) {
    await page.waitForFunction((old) => document.body.className !== old && document.body.className !== 'waiting',
                               { timeout: ANSWER_TIMEOUT_MS, polling: 'mutation' }, state);
    return answer_in(page);
  }

  it('is installable from http://127.0.0.1 and behind the HTTPS proxy, and not from a plain address of a name',
     async () => {
       // In the browser's own profile: nothing installs from an incognito context.
       const page = await browser.newPage();
       const close = () => page.close();
       const cdp = await page.createCDPSession();
       for (const origin of [stowlet.origin, proxy.origin]) {
         await page.goto(`${origin}/stow`);
         assert.deepEqual((await cdp.send('Page.getInstallabilityErrors')).installabilityErrors, [], origin);
         const manifest = await cdp.send('Page.getAppManifest');
         assert.equal(manifest.url, `${origin}/manifest.webmanifest`);
         assert.deepEqual(manifest.errors, [], origin);
         // As the browser read it, its addresses resolved against the manifest's own.
         const read = manifest.manifest;
         assert.equal(read.name, 'stowlet');
         assert.equal(read.startUrl, `${origin}/stow`);
         assert.equal(read.display, 'kStandalone');
         assert.equal(read.themeColor, 'rgba(255,255,255,1)');
         assert.equal(read.backgroundColor, 'rgba(255,255,255,1)');
         assert.equal(read.shareTarget.action, `${origin}/stow`);
         assert.equal(read.shareTarget.method, 'kGet');
         const data = JSON.parse(manifest.data);
         assert.equal(data.short_name, 'stowlet');
         assert.deepEqual(data.share_target.params, { title: 'title', text: 'text', url: 'url' });
         // Each icon is a PNG of the size it claims.
         for (const icon of read.icons) {
           const [width, height] = icon.sizes.split('x').map(Number);
           const image = await page.evaluate(async (address) => {
             const response = await fetch(address);
             const bitmap = await createImageBitmap(await response.blob());
             return { type: response.headers.get('Content-Type'), size: [bitmap.width, bitmap.height] };
           }, icon.url);
           assert.deepEqual(image, { type: 'image/png', size: [width, height] }, icon.url);
         }
       }
       // The same service under a name, without HTTPS: browsers install only from a secure
       // origin, which is why a phone needs the proxy.
       await page.goto(`http://${proxy.host_name}:${new URL(stowlet.origin).port}/stow`);
       const plain = (await cdp.send('Page.getInstallabilityErrors')).installabilityErrors.map((error) => error.errorId);
       assert.ok(plain.includes('not-from-secure-origin'), JSON.stringify(plain));
       await close();
     });

  it('asks for the token when a share comes without a remembered one, adds on Enter and remembers it if asked',
     async () => {
       const { page, close } = await fresh_page();
       const link = `${pages.origin}/shared?a=1&b=%2F`;
       await page.goto(share_url({ title: 'A shared page, as titled by the app', text: '', url: link }));
       const asking = await answer_in(page);
       assert.equal(asking.state, 'asking', JSON.stringify(asking));
       assert.equal(asking.asks_for_token, true);
       assert.equal(asking.subject, 'A shared page, as titled by the app');
       assert.equal(asking.address, stow_url, 'the shared fields are gone from the address');
       assert.equal(await page.evaluate(() => document.activeElement.id), 'token');

       await page.type('#token', WRONG_TOKEN);
       await page.click('#remember');
       await page.keyboard.press('Enter');
       await page.waitForFunction(() => document.getElementById('token-problem').textContent !== '',
                                  { timeout: ANSWER_TIMEOUT_MS, polling: 'mutation' });
       const refused = await answer_in(page);
       assert.equal(refused.state, 'asking', JSON.stringify(refused));
       assert.equal(refused.subject, 'A shared page, as titled by the app', 'the link stays on screen');
       assert.equal(await page.$eval('#token-problem', (element) => element.textContent), 'Failed: Invalid token');
       assert.equal(await page.$eval('#remember', (element) => element.checked), true, 'the choice stays');
       assert.equal(await remembered(page), null, 'a wrong token is not kept');

       await page.type('#token', PRIVATE_TOKEN);
       await page.keyboard.press('Enter');
       const added = await answer_after(page, 'asking');
       assert.equal(added.state, 'added', JSON.stringify(added));
       assert.deepEqual(added.buttons, ['Undo', 'Close']);
       assert.equal(await remembered(page), PRIVATE_TOKEN);
       assert.equal(added.address, stow_url);
       assert.ok((await entries()).some((entry) => entry.link === link && entry.title === 'A shared page, as titled by the app'));
       // Nowhere in what the page shows, nor in the field any more.
       assert.equal((await page.evaluate(() => document.body.innerText)).includes(PRIVATE_TOKEN), false);
       await close();
     });

  it('takes the link from inside text, adds at once with a remembered token, and Undo removes it', async () => {
    const { page, close } = await fresh_page({ token: PRIVATE_TOKEN });
    const link = `${pages.origin}/in-text`;
    await page.goto(share_url({ text: `  A page shared as text\n${link}. ` }));
    const added = await answer_in(page);
    assert.equal(added.state, 'added', JSON.stringify(added));
    assert.equal(added.subject, 'A page shared as text');
    assert.deepEqual(added.buttons, ['Undo', 'Close']);
    assert.equal(added.address, stow_url);
    assert.ok((await entries()).some((entry) => entry.link === link && entry.title === 'A page shared as text'));

    await page.click('#undo');
    const removed = await answer_after(page, 'added');
    assert.equal(removed.state, 'removed', JSON.stringify(removed));
    assert.equal(removed.outcome, 'Removed');
    assert.deepEqual(removed.buttons, ['Close']);
    assert.equal((await entries()).some((entry) => entry.link === link), false);
    await close();
  });

  it('offers no Undo after Duplicate', async () => {
    const { page, close } = await fresh_page({ token: PRIVATE_TOKEN });
    const link = `${pages.origin}/again`;
    await page.goto(share_url({ title: 'Shared twice', url: link }));
    assert.equal((await answer_in(page)).state, 'added');
    await page.goto('about:blank');
    await page.goto(share_url({ title: 'Shared twice', url: link }));
    const duplicate = await answer_in(page);
    assert.equal(duplicate.state, 'duplicate', JSON.stringify(duplicate));
    assert.deepEqual(duplicate.buttons, ['Close']);
    assert.equal((await entries()).filter((entry) => entry.link === link).length, 1);
    await close();
  });

  it('waits for the person before adding a share that another page sent, even with a remembered token', async () => {
    const { page, close } = await fresh_page({ token: PRIVATE_TOKEN });
    const link = `${pages.origin}/sent`;
    await page.goto(`${pages.origin}/sender`);
    await Promise.all([page.waitForNavigation(),
                       page.evaluate((address) => { location.href = address; }, share_url({ url: link }))]);
    const asking = await answer_in(page);
    assert.equal(asking.state, 'asking', JSON.stringify(asking));
    assert.deepEqual(asking.buttons, ['Add', 'Close']);
    assert.equal(asking.address, stow_url);
    assert.equal((await entries()).some((entry) => entry.link === link), false, 'nothing added before the click');
    await page.click('#add');
    assert.equal((await answer_after(page, 'asking')).state, 'added');
    assert.ok((await entries()).some((entry) => entry.link === link));
    await close();
  });

  it('asks again, keeping the link, when the remembered token is no longer right', async () => {
    const { page, close } = await fresh_page({ token: WRONG_TOKEN });
    const link = `${pages.origin}/stale`;
    await page.goto(share_url({ title: 'Stale token', url: link }));
    const asking = await answer_in(page);
    assert.equal(asking.state, 'asking', JSON.stringify(asking));
    assert.equal(asking.subject, 'Stale token');
    assert.match(await page.$eval('#token-problem', (element) => element.textContent), /not valid any more/);
    // Ticked, so that the right token replaces the stale one.
    assert.equal(await page.$eval('#remember', (element) => element.checked), true);
    await page.type('#token', PRIVATE_TOKEN);
    await page.keyboard.press('Enter');
    assert.equal((await answer_after(page, 'asking')).state, 'added');
    assert.equal(await remembered(page), PRIVATE_TOKEN);
    await close();
  });

  it('remembers a token checked with the service on the set-up page, then lists the links, and forgets it',
     async () => {
       const { page, close } = await fresh_page();
       await page.goto(stow_url);
       const visible = (id) => page.$eval(`#${id}`, (element) => !element.hidden);
       assert.equal(await visible('setup'), true);
       assert.equal(await visible('token-form'), true);
       assert.equal(await visible('links'), false);
       assert.equal(await page.$eval('#token-submit', (element) => element.textContent), 'Remember');

       await page.type('#token', WRONG_TOKEN);
       await page.keyboard.press('Enter');
       await page.waitForFunction(() => document.getElementById('token-problem').textContent !== '',
                                  { timeout: ANSWER_TIMEOUT_MS });
       assert.equal(await page.$eval('#token-problem', (element) => element.textContent),
                    'That is not this service\'s private token.');
       assert.equal(await remembered(page), null);

       await page.type('#token', PRIVATE_TOKEN);
       await page.keyboard.press('Enter');
       await page.waitForFunction(() => !document.getElementById('links').hidden, { timeout: ANSWER_TIMEOUT_MS });
       assert.equal(await remembered(page), PRIVATE_TOKEN);
       assert.equal(await visible('token-form'), false);
       assert.match(await page.$eval('#notice', (element) => element.textContent), /remembers your private token/);

       // Still known after a reload; "Forget this device" removes it.
       await page.reload();
       assert.equal(await visible('links'), true);
       await page.click('#forget');
       assert.equal(await remembered(page), null);
       assert.equal(await visible('links'), false);
       assert.equal(await visible('setup'), true);
       await close();
     });

  it('closes as far as the browser lets it: back where the tab came from, or says the tab can be closed',
     async () => {
       const { page, close } = await fresh_page({ token: PRIVATE_TOKEN });
       await page.goto(`${pages.origin}/sender`);
       await page.goto(share_url({ url: `${pages.origin}/closing` }));
       assert.equal((await answer_in(page)).state, 'added');
       await Promise.all([page.waitForNavigation({ timeout: ANSWER_TIMEOUT_MS }), page.click('#close')]);
       assert.equal(page.url(), `${pages.origin}/sender`);

       // Without a page to go back to, as a share from another app opens it, the tab is one that
       // scripts may close; should the browser still refuse, the page says what to do.
       for (const refuses of [false, true]) {
         const alone = await fresh_page();
         await alone.page.goto(share_url({ url: `${pages.origin}/closing` }));
         await (await alone.page.createCDPSession()).send('Page.resetNavigationHistory');
         assert.equal(await alone.page.evaluate(() => history.length), 1);
         if (refuses) await alone.page.evaluate(() => { window.close = () => {}; });
         // A click that closes the page may lose the protocol's target before it is acknowledged.
         await alone.page.click('#token-cancel').catch((error) => {
           if (refuses || !/Target closed|Session closed/.test(error.message)) throw error;
         });
         if (!refuses) {
           assert.equal(await closed(alone.page, ANSWER_TIMEOUT_MS), true);
           await alone.close();
           continue;
         }
         await alone.page.waitForFunction(() => !document.getElementById('close-note').hidden,
                                          { timeout: ANSWER_TIMEOUT_MS });
         assert.equal(await alone.page.$eval('#close-note', (element) => element.textContent),
                      'You can close this tab now.');
         assert.equal(await alone.page.evaluate(() => document.getElementById('answer').hidden), true);
         await alone.close();
       }
       await close();
     });

  it('offers to remember the bookmarklet\'s token after a success, and undoes from the window', async () => {
    const { page, close } = await fresh_page();
    const bookmarklet = await bookmarklet_from(browser, stow_url, PRIVATE_TOKEN);
    const link = `${pages.origin}/window`;
    await page.goto(link);
    const popup = await click_bookmarklet(page, bookmarklet);
    const added = await answer_in(popup);
    assert.equal(added.state, 'added', JSON.stringify(added));
    assert.deepEqual(added.buttons, ['Undo', 'Remember on this device']);
    // Turning to the window keeps it open.
    await popup.click('#remember-offer');
    assert.equal(await closed(popup, 4500), false, 'the window stays open once used');
    assert.equal(await remembered(popup), PRIVATE_TOKEN);
    assert.deepEqual((await answer_in(popup)).buttons, ['Undo', 'Close']);
    await popup.click('#undo');
    assert.equal((await answer_after(popup, 'added')).state, 'removed');
    assert.equal((await entries()).some((entry) => entry.link === link), false);
    await popup.close();
    await close();
  });

  it('shows markup in the shared fields as text', async () => {
    const { page, close } = await fresh_page({ token: PRIVATE_TOKEN });
    const markup = '<img src=x onerror="document.title=\'script ran\'"><script>document.title="script ran"</script>';
    await page.goto(share_url({ title: markup, url: `${pages.origin}/markup?q=%3Cb%3E` }));
    const added = await answer_in(page);
    assert.equal(added.state, 'added', JSON.stringify(added));
    assert.equal(added.subject, markup);
    assert.equal(await page.evaluate(() => document.querySelectorAll('img, b, main script').length), 0);
    assert.notEqual(await page.title(), 'script ran');
    await close();
  });

  it('keeps the private token out of every address a page loaded and out of the trace-level log', async () => {
    assert.ok(loaded.some((address) => address.startsWith(`${stow_url}?`)), 'shares were loaded');
    assert.deepEqual(loaded.filter((address) => address.includes(PRIVATE_TOKEN)), []);
    const { code } = await stowlet.stop();
    assert.equal(code, 0);
    const log = stowlet.log();
    assert.match(log, /"POST \/remove" 200 /);
    assert.match(log, /"POST \/info" 401 /);
    assert.match(log, /"GET \/manifest.webmanifest" 200 /);
    assert.equal(log.includes(PRIVATE_TOKEN), false);
    assert.equal(log.includes(FEED_TOKEN), false);
  });
});
