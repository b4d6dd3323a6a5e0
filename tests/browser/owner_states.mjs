// The owner's page in each of its states, in the order a person meets them: set up this device
// (a wrong token first), the list of 60 entries, the filter, Remove and Undo by keyboard, a
// pasted link added, a phone set up by its QR code (decoded from the canvas and opened in a
// browser context of its own), and a share another site sent. Each step checks what the person would see, then hands the page to
// `at_state(name, page)`: the tests run axe-core there, the screenshot script takes a picture.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import jsQR from 'jsqr';

import { PRIVATE_TOKEN, feed_entries, write_feed } from './harness.mjs';

export const VIEWPORTS = {
  phone: { width: 375, height: 667, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
  computer: { width: 1280, height: 800 },
};
export const SCHEMES = ['light', 'dark'];

const TOKEN_KEY = 'stowlet.token';
const ANSWER_TIMEOUT_MS = 30000;
const UNDO_SHOWN_MS = 3000;
const MINUTE_MS = 60000;
const TOPICS = [
  'How to keep a sourdough starter alive through the summer', 'A field guide to Alpine wildflowers',
  'Why the night sky is dark', 'Repairing a bicycle wheel with a broken spoke', 'The long history of the pencil',
  'Ten quiet walks along the Thames', 'Understanding the tides', 'What makes a good cup of tea',
  'A beginner\'s guide to birdsong', 'The maths of a perfect paper plane', 'Sourdough rye, step by step',
  'Lighthouses of the North Atlantic',
];
const HOSTS = ['www.bread.example', 'news.example.org', 'blog.example.net', 'video.example.com'];

// 60 entries, oldest first as the file keeps them, from 59 hours ago to a minute ago. The newest
// links to `newest_url`, which the service can fetch at once when it is added again.
export function sixty_entries(newest_url, now = Date.now()) {
  const entries = Array.from({ length: 60 }, (_, index) => {
    const age = 59 - index;
    const topic = TOPICS[index % TOPICS.length];
    return {
      title: index % TOPICS.length === index ? topic : `${topic}, part ${Math.floor(index / TOPICS.length) + 1}`,
      url: `https://${HOSTS[index % HOSTS.length]}/articles/${index}`,
      updated: new Date(now - (age * 60 + 1) * MINUTE_MS),
    };
  });
  entries.at(-1).url = newest_url;
  return entries;
}

// A page in a browser context of its own, with `viewport` and `scheme`, and the token
// remembered when `token` is given. The targets of the requests it made are in `loaded` (the
// address without its fragment, which browsers never send).
export async function owner_page(browser, stow_url, { viewport, scheme, token }) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const loaded = [];
  page.on('request', (request) => loaded.push(request.url().split('#')[0]));
  await page.setViewport(viewport);
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
  if (token) {
    await page.goto(stow_url);
    await page.evaluate((key, value) => localStorage.setItem(key, value), TOKEN_KEY, token);
  }
  return { page, loaded, close: () => context.close() };
}

const visible = (page, id) => page.$eval(`#${id}`, (element) => !element.hidden);
const listed_titles = (page) => page.$$eval('#entries .title', (titles) => titles.map((title) => title.textContent));
const text_of = (page, id) => page.$eval(`#${id}`, (element) => element.textContent);

async function list_shown(page, count) {
  await page.waitForFunction((expected) => document.querySelectorAll('#entries li').length === expected,
                             { timeout: ANSWER_TIMEOUT_MS, polling: 'mutation' }, count).catch(async (error) => {
    const shown = await page.evaluate(() => `${document.body.className}: ` +
        `${document.querySelectorAll('#entries li').length} entries, ` +
        `"${document.getElementById('list-status').textContent}"`);
    throw new Error(`${error.message}: waiting for ${count} entries, ${shown}`);
  });
}

// Decodes the QR code drawn on the page's canvas.
async function drawn_qr_code(page) {
  await page.waitForFunction(() => document.getElementById('qr').width > 0, { timeout: ANSWER_TIMEOUT_MS });
  const { width, height, pixels } = await page.$eval('#qr', (canvas) => {
    const image = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    return { width: image.width, height: image.height, pixels: Array.from(image.data) };
  });
  return jsQR(Uint8ClampedArray.from(pixels), width, height)?.data;
}

export async function walk_states({ browser, stowlet, pages, viewport, scheme, at_state }) {
  const stow_url = `${stowlet.origin}/stow`;
  const entries = sixty_entries(`${pages.origin}/newest`);
  write_feed(stowlet.feed_file, entries);
  const newest_first = entries.map((entry) => entry.title).reverse();

  // Set up this device: nothing remembered yet.
  {
    const { page, close } = await owner_page(browser, stow_url, { viewport, scheme });
    await page.goto(stow_url);
    assert.equal(await visible(page, 'setup'), true);
    assert.equal(await visible(page, 'links'), false);
    assert.match(await page.$eval('#token-form', (form) => form.innerText), /\/etc\/stowlet\/stowlet\.env/);
    assert.equal(await page.$eval('#token', (input) => input.type), 'password');
    // Nothing to cancel here: the tab may have been opened on this page.
    assert.equal(await visible(page, 'token-cancel'), false);
    // A wrong token is said at once, as an alert, and is the field's description.
    await page.type('#token', 'a wrong token');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('token-problem').textContent !== '',
                               { timeout: ANSWER_TIMEOUT_MS });
    const problem = 'That is not this service\'s private token.';
    assert.equal(await text_of(page, 'token-problem'), problem);
    assert.equal(await page.$eval('#token-problem', (element) => element.getAttribute('role')), 'alert');
    const field_node = await page.accessibility.snapshot({ root: await page.$('#token'), interestingOnly: false });
    assert.equal(field_node.description, problem);
    // Show is a toggle: its name stays, aria-pressed tells its state.
    await page.type('#token', 'typed, to see it');
    await page.click('#token-toggle');
    assert.equal(await page.$eval('#token', (input) => input.type), 'text');
    assert.equal(await text_of(page, 'token-toggle'), 'Show');
    assert.equal(await page.$eval('#token-toggle', (button) => button.getAttribute('aria-pressed')), 'true');
    // The field takes the page's width, less its Show button.
    const [field, form] = await page.$$eval('#token, #token-form', (shown) => shown.map((e) => e.offsetWidth));
    assert.ok(field > form * 0.6, `field ${field} of ${form}`);
    await at_state('setup', page);
    await close();
  }

  const { page, loaded, close } = await owner_page(browser, stow_url, { viewport, scheme, token: PRIVATE_TOKEN });
  try {
    // The list, newest first, with host and age.
    await page.goto(stow_url);
    await list_shown(page, 60);
    assert.deepEqual(await listed_titles(page), newest_first);
    assert.deepEqual(await page.$$eval('#entries .meta', (metas) => metas.slice(0, 2).map((meta) => meta.textContent)),
                     [`${pages.host} · 1 min ago`, 'blog.example.net · 1 h ago']);
    assert.equal(await text_of(page, 'list-status'), '60 links');
    // Without an archive the page is the feed's, as it always was.
    assert.deepEqual(await page.evaluate(() => [document.getElementById('transfer').hidden,
                                                document.getElementById('more-row').hidden,
                                                document.getElementById('filter').placeholder]),
                     [true, true, 'Words of its title or address']);
    // The title has the row: Remove is a finger-sized square beside it.
    const [row, title, remove] = await page.$$eval(
        '#entries li:first-child, #entries li:first-child .entry, #entries li:first-child .remove',
        (shown) => shown.map((element) => element.getBoundingClientRect().width));
    assert.ok(remove <= 48 && title >= row - 60, `row ${row}, title ${title}, Remove ${remove}`);
    await at_state('list', page);

    // The filter narrows the list as one types.
    await page.type('#filter', 'SOURDOUGH');
    await list_shown(page, 10);
    assert.equal(await text_of(page, 'list-status'), '10 of 60 links match.');
    await page.type('#filter', ' rye');
    await list_shown(page, 5);
    assert.equal((await listed_titles(page))[0], 'Sourdough rye, step by step, part 5');
    await at_state('filter', page);
    await page.$eval('#filter', (input) => { input.value = ''; });
    await page.type('#filter', ' ');
    await list_shown(page, 60);

    // Remove by keyboard, then Undo, which has the focus: the link is back, as the newest entry,
    // and the focus on it.
    const first = entries.at(-1);
    await page.focus('#entries li:first-child .remove');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.getElementById('toast').hidden, { timeout: ANSWER_TIMEOUT_MS });
    await list_shown(page, 59);
    assert.equal(await text_of(page, 'toast-text'), `Removed “${first.title}”.`);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'toast-undo');
    let in_feed = await feed_entries(browser, readFileSync(stowlet.feed_file, 'utf8'));
    assert.equal(in_feed.some((entry) => entry.link === first.url), false);
    await at_state('removed', page);
    await page.keyboard.press('Enter');
    await list_shown(page, 60);
    assert.equal((await listed_titles(page))[0], first.title);
    assert.equal(await text_of(page, 'toast-text'), 'Back in your feed.');
    await page.waitForFunction(() => document.activeElement === document.querySelector('#entries li:first-child a'),
                               { timeout: ANSWER_TIMEOUT_MS });
    in_feed = await feed_entries(browser, readFileSync(stowlet.feed_file, 'utf8'));
    assert.ok(in_feed.some((entry) => entry.link === first.url && entry.title === first.title));
    // The message goes by itself.
    await page.waitForFunction(() => document.getElementById('toast').hidden, { timeout: UNDO_SHOWN_MS * 4 });

    // A pasted link is added and comes first.
    const pasted = `${pages.origin}/pasted`;
    await page.type('#paste', pasted);
    await page.keyboard.press('Enter');
    await list_shown(page, 61);
    assert.equal(await text_of(page, 'paste-status'), 'Added.');
    assert.equal((await listed_titles(page))[0], 'A page pasted into the list');
    assert.equal(await page.$eval('#paste', (input) => input.value), '');
    await at_state('pasted', page);

    // Set up a phone, with the message of a removal still up: the code holds this page's
    // address with the token in the fragment; the warning that a phone cannot reach this
    // address comes before the code, and nothing covers Done.
    await page.click('#entries li:first-child .remove');
    await page.waitForFunction(() => !document.getElementById('toast').hidden, { timeout: ANSWER_TIMEOUT_MS });
    await page.click('#phone-setup');
    const scanned = await drawn_qr_code(page);
    assert.equal(scanned, `${stow_url}#token=${PRIVATE_TOKEN}`);
    assert.match(await text_of(page, 'phone-warning'), /a phone cannot reach/);
    const [warning_at, code_at] = await page.$$eval('#phone-warning, #qr',
                                                    (shown) => shown.map((element) => element.offsetTop));
    assert.ok(warning_at < code_at, `warning at ${warning_at}, code at ${code_at}`);
    assert.equal(await page.$eval('#phone-done', (done) => {
      done.scrollIntoView({ block: 'end' });
      const box = done.getBoundingClientRect();
      return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2) === done;
    }), true, 'Done is uncovered');
    await at_state('phone', page);
    await page.click('#phone-done');
    await list_shown(page, 60);
    assert.equal(await page.$eval('#qr', (canvas) => canvas.width), 0, 'the drawn token is gone');

    // The phone opens the address: the token is checked, remembered and taken out of the address.
    const phone = await owner_page(browser, stow_url, { viewport, scheme });
    await phone.page.goto(scanned);
    await list_shown(phone.page, 60);
    assert.equal(await phone.page.evaluate(() => location.href), stow_url);
    assert.equal(await phone.page.evaluate((key) => localStorage.getItem(key), TOKEN_KEY), PRIVATE_TOKEN);
    assert.match(await text_of(phone.page, 'notice'), /remembers your private token now/);
    assert.deepEqual(phone.loaded.filter((address) => address.includes(PRIVATE_TOKEN)), []);
    await at_state('scanned', phone.page);
    await phone.close();

    // A share that another site sent waits for the person.
    const shared = `${pages.origin}/shared-by-another-site`;
    await page.goto(`${pages.origin}/sender`);
    await Promise.all([page.waitForNavigation(), page.evaluate((address) => { location.href = address; },
                                                               `${stow_url}?${new URLSearchParams({ url: shared })}`)]);
    await page.waitForFunction(() => document.body.className === 'asking', { timeout: ANSWER_TIMEOUT_MS });
    assert.deepEqual(await page.$$eval('#answer button', (buttons) => buttons.filter((button) => !button.hidden)
        .map((button) => button.textContent)), ['Add', 'Close']);
    await at_state('foreign-share', page);
    assert.deepEqual(loaded.filter((address) => address.includes(PRIVATE_TOKEN)), []);
  } finally {
    await close();
  }
}
