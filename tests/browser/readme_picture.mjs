// The README's picture: the owner's page on a phone beside the newest entry, with its readable
// copy, as a feed reader shows it. A service with STOWLET_CONTENT=readable adds an article from
// the loopback page server next to a few older entries; the phone is a screenshot of /stow, and
// the reader is a page of this script's own that renders the entries of the served feed (their
// titles, links, dates and content) the way a reader's two panes do. Both go side by side into
// one WebP image.
import assert from 'node:assert/strict';
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { FEED_TOKEN, PRIVATE_TOKEN, start_stowlet, write_feed } from './harness.mjs';
import { VIEWPORTS, owner_page } from './owner_states.mjs';

export const README_PICTURE = 'phone-and-reader.webp';
// The article's address as the picture shows it: the page server's loopback address is put in
// its place in the feed file once the service has fetched the page.
const ARTICLE_SITE = 'https://breadjournal.example';
const ARTICLE_TITLE = 'How to keep a sourdough starter alive through the summer';
const MINUTE_MS = 60000;
const ANSWER_TIMEOUT_MS = 30000;
const PICTURE = { width: 1040, height: 580, deviceScaleFactor: 1.5 };
const WEBP_QUALITY = 82;

// A page with what readable copies leave out around the article: a menu, a share bar, related
// links, comments and a footer.
export const ARTICLE_PAGE = {
  title: `${ARTICLE_TITLE} – The Bread Journal`,
  fetched_title: `${ARTICLE_TITLE} – The Bread Journal`,
  body: `<header><nav><a href="/">Home</a> <a href="/recipes">Recipes</a> <a href="/shop">Shop</a>
<a href="/login">Log in</a></nav></header>
<div class="share">Share: <a href="/s/fb">Facebook</a> <a href="/s/x">X</a> <a href="/s/mail">Mail</a></div>
<main><article>
<h1>${ARTICLE_TITLE}</h1>
<p>A starter that bubbled happily all spring can turn sluggish, sour and grey within a week of the
first warm spell. Heat speeds up everything the yeasts and bacteria do, so the feeding rhythm that
suited April leaves them starving by July.</p>
<h2>Feed it more, and more often</h2>
<p>At 26 °C a starter peaks in four to six hours instead of eight to twelve. Feed it twice a day,
and raise the share of fresh flour: one part starter to five parts flour and five parts water slows
the rise enough to fit a working day.</p>
<ul><li>Use cool water, straight from the tap or the fridge.</li>
<li>Keep the jar out of the sun and away from the oven.</li>
<li>Stir in a spoonful of wholemeal rye when it looks tired.</li></ul>
<h2>Or let it sleep</h2>
<p>Going away? A stiff starter, kneaded with extra flour into a dough ball, keeps for two weeks in
the fridge. Wake it with two feedings at room temperature before you bake.</p>
<blockquote><p>“Treat the summer starter like a sprinter, not a marathon runner.”</p></blockquote>
<p>With these habits the loaves of August rise as well as those of May, and the starter comes out
of the heat as lively as it went in.</p>
</article></main>
<aside><h3>Related</h3><ul><li><a href="/rye">Sourdough rye, step by step</a></li>
<li><a href="/tins">Choosing a loaf tin</a></li></ul></aside>
<section class="comments"><h3>12 comments</h3><p>Great tips, thanks!</p></section>
<footer><p>© The Bread Journal · <a href="/imprint">Imprint</a> · <a href="/privacy">Privacy</a></p></footer>`,
};

const OLDER = [
  ['A field guide to Alpine wildflowers', 'https://news.example.org/alpine-flowers', 35],
  ['Repairing a bicycle wheel with a broken spoke', 'https://blog.example.net/wheel', 170],
  ['Understanding the tides', 'https://video.example.com/watch/tides', 610],
  ['What makes a good cup of tea', 'https://www.tea.example/good-cup', 1500],
  ['The long history of the pencil', 'https://news.example.org/pencil', 2900],
  ['Lighthouses of the North Atlantic', 'https://blog.example.net/lighthouses', 4400],
  ['Ten quiet walks along the Thames', 'https://walks.example/thames', 6000],
];

const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');

// The feed's entries, newest first, as { title, link, updated, content }, read by the browser's
// XML parser from the feed the service serves.
async function served_entries(browser, stowlet) {
  const response = await fetch(`${stowlet.origin}/feed/${FEED_TOKEN}`,
                               { signal: AbortSignal.timeout(ANSWER_TIMEOUT_MS) });
  assert.equal(response.status, 200);
  const xml = await response.text();
  const page = await browser.newPage();
  try {
    const entries = await page.evaluate((text) => {
      const document = new DOMParser().parseFromString(text, 'application/xml');
      return [...document.getElementsByTagName('entry')].map((entry) => ({
        title: entry.getElementsByTagName('title')[0]?.textContent ?? '',
        link: entry.getElementsByTagName('link')[0]?.getAttribute('href') ?? '',
        updated: entry.getElementsByTagName('updated')[0]?.textContent ?? '',
        content: entry.getElementsByTagName('content')[0]?.textContent ?? '',
      }));
    }, xml);
    return entries.sort((a, b) => Date.parse(b.updated) - Date.parse(a.updated));
  } finally {
    await page.close();
  }
}

function age(updated, now) {
  const minutes = Math.max(0, Math.round((now - Date.parse(updated)) / MINUTE_MS));
  if (minutes < 1) return 'now';
  if (minutes < 60) return `${minutes} min`;
  if (minutes < 24 * 60) return `${Math.round(minutes / 60)} h`;
  return `${Math.round(minutes / (24 * 60))} d`;
}

// The side-by-side page: a phone with the screenshot in it, and a reader window.
function picture_page(phone_png, entries, now) {
  const [newest] = entries;
  const list = entries.map((entry, index) => `<li class="${index === 0 ? 'selected' : ''}">` +
      `<span class="title">${escape(entry.title)}</span>` +
      `<span class="meta">${escape(new URL(entry.link).host)} · ${age(entry.updated, now)}</span></li>`).join('');
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><style>
  * { box-sizing: border-box; }
  body { margin: 0; width: ${PICTURE.width}px; height: ${PICTURE.height}px; display: flex; gap: 36px;
         align-items: center; justify-content: center; background: #e9edf2;
         font: 14px/1.45 "DejaVu Sans", sans-serif; color: #1d2329; }
  .phone { width: 290px; height: 500px; padding: 10px; border-radius: 34px; background: #1d2329;
           box-shadow: 0 10px 30px rgba(0, 0, 0, .25); }
  .phone img { width: 270px; height: 480px; border-radius: 24px; display: block; object-fit: contain;
               object-position: top; }
  .reader { width: 660px; height: 500px; border-radius: 10px; background: #fff; overflow: hidden;
            box-shadow: 0 10px 30px rgba(0, 0, 0, .18); display: flex; flex-direction: column; }
  .bar { height: 34px; background: #f3f4f6; border-bottom: 1px solid #d9dde3; display: flex;
         align-items: center; padding: 0 12px; gap: 7px; font-size: 12.5px; color: #5b6570; }
  .bar i { width: 11px; height: 11px; border-radius: 50%; background: #c9ced6; display: inline-block; }
  .bar b { margin-left: 10px; font-weight: 600; color: #1d2329; }
  .panes { flex: 1; display: flex; min-height: 0; }
  ul { list-style: none; margin: 0; padding: 0; width: 215px; border-right: 1px solid #e3e6ea;
       overflow: hidden; background: #fafbfc; }
  li { padding: 8px 12px; border-bottom: 1px solid #eceef1; }
  li.selected { background: #dbe8fb; }
  li .title { display: block; font-size: 12.5px; font-weight: 600; line-height: 1.3; }
  li .meta { display: block; font-size: 11px; color: #5b6570; margin-top: 2px; }
  article { flex: 1; padding: 16px 22px; overflow: hidden; font-size: 13px; }
  article h1.entry { font-size: 19px; line-height: 1.25; margin: 0 0 4px; }
  article .from { font-size: 11.5px; color: #5b6570; margin: 0 0 10px; }
  article h1:not(.entry), article h2 { font-size: 15px; margin: 12px 0 4px; }
  article p, article ul, article blockquote { margin: 0 0 8px; }
  article ul { width: auto; border: 0; background: none; padding-left: 18px; list-style: disc; }
  article li { padding: 0; border: 0; }
  article blockquote { border-left: 3px solid #9fb7d9; padding-left: 10px; color: #3d4650; font-style: italic; }
  .offline { float: right; font-size: 11px; color: #1f6f3f; background: #e3f4e8; border-radius: 9px;
             padding: 1px 8px; }
</style></head><body>
<div class="phone"><img alt="" src="data:image/png;base64,${phone_png.toString('base64')}"></div>
<div class="reader">
  <div class="bar"><i></i><i></i><i></i><b>Feeds</b> › stowlet</div>
  <div class="panes"><ul>${list}</ul>
    <article><span class="offline">readable copy · offline</span>
      <h1 class="entry">${escape(newest.title)}</h1>
      <p class="from">${escape(new URL(newest.link).host)} · ${age(newest.updated, now)}</p>
      ${newest.content}
    </article></div>
</div></body></html>`;
}

// Takes the picture with `browser` into `output`, adding ARTICLE_PAGE at `article_url` (served
// by the page server). Returns the picture's path.
export async function take_readme_picture({ browser, article_url, output }) {
  const stowlet = await start_stowlet({ environment: { STOWLET_CONTENT: 'readable' } });
  try {
    const now = Date.now();
    write_feed(stowlet.feed_file, OLDER.slice().reverse().map(([title, url, minutes]) => ({
      title, url, updated: new Date(now - minutes * MINUTE_MS),
    })));
    const added = await fetch(`${stowlet.origin}/add`, {
      method: 'POST', body: new URLSearchParams({ token: PRIVATE_TOKEN, url: article_url }),
      signal: AbortSignal.timeout(ANSWER_TIMEOUT_MS),
    });
    assert.equal(await added.text(), 'Added\n');
    // The article's loopback address becomes the site's, in a new file renamed over the feed.
    const origin = new URL(article_url).origin;
    const feed = readFileSync(stowlet.feed_file, 'utf8');
    assert.match(feed, /<content type="html">/, 'the article has a readable copy');
    writeFileSync(`${stowlet.feed_file}.next`, feed.split(origin).join(ARTICLE_SITE));
    renameSync(`${stowlet.feed_file}.next`, stowlet.feed_file);

    const stow_url = `${stowlet.origin}/stow`;
    const phone = await owner_page(browser, stow_url,
                                   { viewport: VIEWPORTS.phone, scheme: 'light', token: PRIVATE_TOKEN });
    let phone_png;
    try {
      await phone.page.goto(stow_url);
      await phone.page.waitForFunction((count) => document.querySelectorAll('#entries li').length === count,
                                       { timeout: ANSWER_TIMEOUT_MS, polling: 'mutation' }, OLDER.length + 1);
      phone_png = Buffer.from(await phone.page.screenshot({ type: 'png' }));
    } finally {
      await phone.close();
    }

    const entries = await served_entries(browser, stowlet);
    assert.equal(entries[0].title, ARTICLE_PAGE.fetched_title);
    const page = await browser.newPage();
    try {
      await page.setViewport(PICTURE);
      await page.setJavaScriptEnabled(false);
      await page.setContent(picture_page(phone_png, entries, now), { waitUntil: 'load' });
      const path = join(output, README_PICTURE);
      await page.screenshot({ path, type: 'webp', quality: WEBP_QUALITY });
      return path;
    } finally {
      await page.close();
    }
  } finally {
    await stowlet.stop();
  }
}
