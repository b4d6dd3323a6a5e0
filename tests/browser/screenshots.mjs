// Takes a screenshot of the /stow window in each of its states, as the bookmarklet opens it
// (420 by 240) and on a phone (375 by 667), where it is also the web app's share target, and of
// the owner's page in each state of owner_states.mjs and, with an archive, of archive_states.mjs,
// on a phone and a computer, light and dark, to look at after changing the page, and the
// README's picture (readme_picture.mjs):
//   STOWLET_BINARY=build/dev/src/main/stowlet node tests/browser/screenshots.mjs OUTPUT_DIRECTORY
// With --readme it takes the README's picture alone (committed as docs/images/):
//   STOWLET_BINARY=build/release/src/main/stowlet node tests/browser/screenshots.mjs --readme docs/images
import { mkdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

import {
  PRIVATE_TOKEN, answer_in, bookmarklet_from, click_bookmarklet, launch_browser, start_page_server, start_stowlet,
} from './harness.mjs';
import { SCHEMES, VIEWPORTS, walk_states } from './owner_states.mjs';
import { add_copies, archive_feed, archive_pages, walk_archive_states } from './archive_states.mjs';
import { ARTICLE_PAGE, take_readme_picture } from './readme_picture.mjs';

const readme_only = process.argv[2] === '--readme';
const output = process.argv[readme_only ? 3 : 2];
if (!output) throw new Error('usage: node screenshots.mjs [--readme] OUTPUT_DIRECTORY');
mkdirSync(output, { recursive: true });
// A picture the README shows stays small enough to load at once.
const README_PICTURE_LIMIT = 200 * 1024;

async function readme_picture(browser, pages) {
  const path = await take_readme_picture({ browser, article_url: `${pages.origin}/sourdough`, output });
  const { size } = statSync(path);
  if (size > README_PICTURE_LIMIT) throw new Error(`${path} has ${size} bytes, over ${README_PICTURE_LIMIT}`);
  console.log(`${path}: ${size} bytes`);
}

if (readme_only) {
  const pages = await start_page_server({ '/sourdough': ARTICLE_PAGE });
  const browser = await launch_browser();
  try {
    await readme_picture(browser, pages);
  } finally {
    await browser.close();
    await pages.close();
  }
  process.exit(0);
}

const TITLE = 'How to keep a sourdough starter alive through the summer – The Bread Journal';
const stowlet = await start_stowlet();
const pages = await start_page_server({
  '/bread': { title: TITLE, fetched_title: TITLE },
  '/bread-again': { title: TITLE, fetched_title: TITLE },
  '/slow': { title: 'A page that takes its time to answer', fetched_title: 'x', delay_ms: 4000 },
  '/slow-light': { title: 'A page that takes its time to answer', fetched_title: 'x', delay_ms: 4000 },
  '/slow-dark': { title: 'A page that takes its time to answer', fetched_title: 'x', delay_ms: 4000 },
  '/undo': { title: TITLE, fetched_title: TITLE },
  '/shared': { title: TITLE, fetched_title: TITLE },
  '/sender': { title: 'Another site', fetched_title: 'Another site' },
  '/newest': { title: 'What makes a good cup of tea', fetched_title: 'Tea' },
  '/pasted': { title: 'A page pasted into the list', fetched_title: 'A page pasted into the list' },
  ...archive_pages(),
  '/sourdough': ARTICLE_PAGE,
});
const browser = await launch_browser();
const stow_url = `${stowlet.origin}/stow`;
const WAITING = (popup) => popup.waitForFunction(() => document.body.className === 'waiting', { polling: 'mutation' });
const ANSWERED = (popup) => answer_in(popup);

try {
  const right = await bookmarklet_from(browser, stow_url, PRIVATE_TOKEN);
  const wrong = await bookmarklet_from(browser, stow_url, 'not-the-token-but-just-as-long-as-it');
  const shots = [
    { name: 'waiting', path: '/slow', bookmarklet: right, ready: WAITING },
    { name: 'added', path: '/bread', bookmarklet: right, ready: ANSWERED },
    { name: 'duplicate', path: '/bread', bookmarklet: right, ready: ANSWERED },
    { name: 'failure', path: '/bread', bookmarklet: wrong, ready: ANSWERED },
  ];
  // The window, as the bookmarklet opens it.
  for (const shot of shots) {
    const page = await browser.newPage();
    await page.goto(pages.origin + shot.path);
    const popup = await click_bookmarklet(page, shot.bookmarklet);
    await shot.ready(popup);
    await popup.screenshot({ path: join(output, `${shot.name}-420x240.png`) });
    if (!popup.isClosed()) await popup.close();
    await page.close();
  }
  // Undo in the window, once the person has turned to it.
  {
    const page = await browser.newPage();
    await page.goto(`${pages.origin}/undo`);
    const popup = await click_bookmarklet(page, right);
    await answer_in(popup);
    await popup.hover('#outcome');
    await popup.screenshot({ path: join(output, 'added-staying-420x240.png') });
    await popup.click('#undo');
    await popup.waitForFunction(() => document.body.className === 'removed', { polling: 'mutation' });
    await popup.screenshot({ path: join(output, 'removed-420x240.png') });
    await popup.close();
    await page.close();
  }
  const help = await browser.newPage();
  await help.setViewport({ width: 420, height: 240 });
  await help.goto(stow_url);
  await help.screenshot({ path: join(output, 'no-fragment-420x240.png') });
  await help.close();

  // On a phone the page is opened with the same fragment in a tab of its own.
  const phone = await browser.newPage();
  await phone.setViewport({ width: 375, height: 667, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  const fragment = (token, path) => new URLSearchParams({ token, url: pages.origin + path, title: TITLE });
  for (const scheme of SCHEMES) {
    await phone.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
    for (const [name, token, path] of [['added', PRIVATE_TOKEN, '/bread-again'], ['duplicate', PRIVATE_TOKEN, '/bread'],
                                       ['failure', 'wrong', '/bread']]) {
      await phone.goto('about:blank');
      await phone.goto(`${stow_url}#${fragment(token, path)}`);
      await answer_in(phone);
      await phone.screenshot({ path: join(output, `${name}-375x667-${scheme}.png`) });
    }
    await phone.goto('about:blank');
    await phone.goto(`${stow_url}#${fragment(PRIVATE_TOKEN, `/slow-${scheme}`)}`);
    await WAITING(phone);
    await phone.screenshot({ path: join(output, `waiting-375x667-${scheme}.png`) });
  }
  await phone.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
  await phone.goto('about:blank');
  await phone.goto(stow_url);
  await phone.screenshot({ path: join(output, 'no-fragment-375x667.png') });

  // As the installed app's share target: Android sends the title and the link inside text.
  const share = (fields) => `${stow_url}?${new URLSearchParams(fields)}`;
  const shared = { text: `${TITLE} ${pages.origin}/shared` };
  await phone.goto(share(shared));
  await answer_in(phone);
  await phone.type('#token', 'typed-token');
  await phone.screenshot({ path: join(output, 'share-asks-for-token-375x667.png') });
  await phone.evaluate(() => { document.getElementById('token').value = ''; });
  await phone.type('#token', PRIVATE_TOKEN);
  await phone.click('#remember');
  await phone.keyboard.press('Enter');
  await phone.waitForFunction(() => document.body.className === 'added', { polling: 'mutation' });
  await phone.screenshot({ path: join(output, 'share-added-375x667.png') });
  await phone.click('#undo');
  await phone.waitForFunction(() => document.body.className === 'removed', { polling: 'mutation' });
  await phone.screenshot({ path: join(output, 'share-removed-375x667.png') });
  await phone.goto(stow_url);
  await phone.screenshot({ path: join(output, 'remembered-375x667.png') });
  // Sent by another site: shown with a button, not added.
  await phone.goto(`${pages.origin}/sender`);
  await Promise.all([phone.waitForNavigation(), phone.evaluate((address) => { location.href = address; },
                                                                share({ url: `${pages.origin}/shared`, title: TITLE }))]);
  await answer_in(phone);
  await phone.screenshot({ path: join(output, 'share-sent-by-another-site-375x667.png') });
  await phone.goto(share({ text: 'Nothing but words' }));
  await answer_in(phone);
  await phone.screenshot({ path: join(output, 'share-without-link-375x667.png') });
  await phone.close();

  // The slow page's additions finish in the background; the owner's states start from a feed
  // of their own, which a late one would change.
  const slow_added = () => SCHEMES.every(
      (scheme) => readFileSync(stowlet.feed_file, 'utf8').includes(`/slow-${scheme}"`));
  for (let wait = 0; wait < 100 && !slow_added(); ++wait) await new Promise((resolve) => setTimeout(resolve, 100));

  for (const [device, viewport] of Object.entries(VIEWPORTS)) {
    for (const scheme of SCHEMES) {
      await walk_states({
        browser, stowlet, pages, viewport, scheme,
        at_state: (name, page) => page.screenshot({
          path: join(output, `owner-${name}-${viewport.width}x${viewport.height}-${scheme}.png`),
        }),
      });
      const archived = await start_stowlet({ archive: true, feed: archive_feed(pages.origin) });
      try {
        await add_copies(archived, pages);
        await walk_archive_states({
          browser, stowlet: archived, pages, viewport, scheme,
          at_state: (name, page) => page.screenshot({
            path: join(output, `archive-${name}-${viewport.width}x${viewport.height}-${scheme}.png`),
          }),
        });
      } finally {
        await archived.stop();
      }
    }
  }
  await readme_picture(browser, pages);
} finally {
  await browser.close();
  await pages.close();
  await stowlet.stop();
}
