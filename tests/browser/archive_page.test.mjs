// The owner's page of a service that keeps an archive, in headless Chromium against the built
// service: every state of archive_states.mjs on a phone (375x667) and on a computer (1280x800),
// light and dark, does what it shows, with no axe-core violation (WCAG 2.2 A and AA) and every
// control at least 44 CSS pixels square; and the reading view's frame keeps a hostile copy
// from running script, submitting forms or loading anything but images.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { PRIVATE_TOKEN, expect_accessible, launch_browser, start_page_server, start_stowlet } from './harness.mjs';
import { SCHEMES, VIEWPORTS, owner_page } from './owner_states.mjs';
import { add_copies, archive_feed, archive_pages, walk_archive_states } from './archive_states.mjs';

describe('the owner\'s page with an archive', () => {
  let pages;
  let browser;

  before(async () => {
    pages = await start_page_server({
      ...archive_pages(),
      '/other': { title: 'Another page', fetched_title: 'Another page' },
      '/hostile.css': { raw: { type: 'text/css', bytes: 'body { color: red }' } },
      '/hostile.js': { raw: { type: 'text/javascript', bytes: 'parent.document.title = "script ran"' } },
    });
    browser = await launch_browser();
  });

  after(async () => {
    await browser?.close();
    await pages?.close();
  });

  // Each walk changes the archive (an entry put back, one removed and added again): each has a
  // service of its own.
  async function archive_service() {
    const stowlet = await start_stowlet({ archive: true, feed: archive_feed(pages.origin) });
    await add_copies(stowlet, pages);
    return stowlet;
  }

  for (const [device, viewport] of Object.entries(VIEWPORTS)) {
    for (const scheme of SCHEMES) {
      it(`works in every state on a ${device}, ${scheme}, without accessibility violations`, async () => {
        const stowlet = await archive_service();
        try {
          const states = [];
          await walk_archive_states({
            browser, stowlet, pages, viewport, scheme,
            at_state: async (name, page) => {
              states.push(name);
              await expect_accessible(name, page);
            },
          });
          assert.deepEqual(states, ['archive-list', 'search', 'reader', 'put-back', 'transfer']);
        } finally {
          const { code } = await stowlet.stop();
          assert.equal(code, 0);
        }
      });
    }
  }

  it('keeps a hostile copy in its frame: no script, no form, nothing loaded but images, links in a new tab',
     async () => {
       const stowlet = await archive_service();
       const stow_url = `${stowlet.origin}/stow`;
       const { page, close } = await owner_page(browser, stow_url,
                                                { viewport: VIEWPORTS.computer, scheme: 'light', token: PRIVATE_TOKEN });
       try {
         // The service cleans the copies it makes; one from elsewhere (an import) may hold anything,
         // so the answer of /entry is replaced by one that does.
         const hostile = `<p>A hostile copy.</p><script>parent.document.title = "script ran"</script>` +
             `<script src="${pages.origin}/hostile.js"></script>` +
             `<link rel="stylesheet" href="${pages.origin}/hostile.css"><style>p { color: red }</style>` +
             `<p style="color: red" id="styled">Styled</p>` +
             `<img src="${pages.origin}/fish.gif?hostile" onload="parent.document.title = 'handler ran'">` +
             `<iframe src="${pages.origin}/other?framed"></iframe>` +
             `<form action="${pages.origin}/other" method="get"><input name="sent" value="form">` +
             '<button id="send">Send</button></form>' +
             `<meta http-equiv="refresh" content="0; url=${pages.origin}/other?refreshed">` +
             `<a id="away" href="${pages.origin}/other?clicked">A link</a>`;
         await page.setRequestInterception(true);
         page.on('request', async (request) => {
           if (!request.url().endsWith('/entry')) {
             await request.continue();
             return;
           }
           const answer = await fetch(request.url(), { method: 'POST', body: request.postData() });
           const entry = await answer.json();
           await request.respond({
             status: 200, contentType: 'application/json', body: JSON.stringify({ ...entry, content_html: hostile }),
           });
         });
         await page.goto(stow_url);
         await page.waitForFunction(() => document.querySelectorAll('#entries li').length > 0, { timeout: 30000 });
         await page.click('#entries li:first-child .entry');
         await page.waitForFunction(() => !document.getElementById('reader-frame').hidden, { timeout: 30000 });
         const frame = await (await page.$('#reader-frame')).contentFrame();
         await frame.waitForFunction(() => document.images[0]?.complete, { timeout: 30000 });
         const before_click = pages.requested.length;
         await frame.click('#send');
         // A link opens in a tab of its own, not in the frame.
         const opened = new Promise((resolve) => browser.once('targetcreated', resolve));
         await frame.click('#away');
         const tab = await opened;
         for (let wait = 0; wait < 100 && !pages.requested.includes('/other?clicked'); ++wait) {
           await new Promise((resolve) => setTimeout(resolve, 100));
         }
         assert.equal(pages.requested.includes('/other?clicked'), true, 'the link opened');
         await (await tab.page())?.close();

         assert.equal(await page.title(), 'Learning birdsong – Stowlet');
         assert.equal(await frame.evaluate(() => location.href), 'about:srcdoc', 'the frame stays on its copy');
         const requested = pages.requested.filter((target) => !target.startsWith('/old/'));
         assert.ok(requested.includes('/fish.gif?hostile'), 'images load');
         for (const refused of ['/hostile.js', '/hostile.css', '/other?framed', '/other?sent=form', '/other?refreshed']) {
           assert.equal(requested.includes(refused), false, `${refused} was requested`);
         }
         assert.deepEqual(pages.requested.slice(before_click).filter((target) => !target.endsWith('clicked')), []);
         assert.equal(await frame.$eval('#styled', (styled) => getComputedStyle(styled).color),
                      'rgb(27, 27, 27)', 'the copy\'s own styles do not apply');
       } finally {
         await close();
         await stowlet.stop();
       }
     });
});
