import { PRIVATE_TOKEN, launch_browser, start_page_server, start_stowlet } from './harness.mjs';
import { owner_page, VIEWPORTS } from './owner_states.mjs';
const out = process.argv[2];
const GIF = Buffer.from('R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==', 'base64');
const para = (n) => Array.from({length: n}, (_, i) => `<p>Paragraph ${i} about zebrafish and their stripes, which grow as the fish does, and the long history of the study of them in laboratories across the world.</p>`).join('');
const pages = await start_page_server({
  '/zebra': { title: 'Zebrafish stripes', fetched_title: 'Zebrafish stripes', body: `<article><h1>Zebrafish stripes</h1>${para(3)}<figure><img src="/pic.gif" width="600" height="300" alt="A fish"><figcaption>A fish</figcaption></figure>${para(8)}<p><a href="/other">A link</a></p><script>document.title='ran'</script></article>` },
  '/tea': { title: 'What makes a good cup of tea', fetched_title: 'What makes a good cup of tea', body: `<article>${para(4)}</article>` },
  '/pic.gif': { raw: { type: 'image/gif', bytes: GIF } },
});
const stowlet = await start_stowlet({ archive: true });
for (const path of ['/zebra', '/tea']) {
  const r = await fetch(`${stowlet.origin}/add`, { method: 'POST', body: new URLSearchParams({ token: PRIVATE_TOKEN, url: pages.origin + path }) });
  console.log(path, r.status, await r.text());
}
let r = await fetch(`${stowlet.origin}/search`, { method: 'POST', body: new URLSearchParams({ token: PRIVATE_TOKEN, q: '' }) });
const listed = await r.json();
console.log(JSON.stringify(listed).slice(0, 600));
r = await fetch(`${stowlet.origin}/entry`, { method: 'POST', body: new URLSearchParams({ token: PRIVATE_TOKEN, id: listed.entries[1].id }) });
console.log((await r.text()).slice(0, 1500));
r = await fetch(`${stowlet.origin}/remove`, { method: 'POST', body: new URLSearchParams({ token: PRIVATE_TOKEN, url: pages.origin + '/tea' }) });
console.log('remove', r.status, await r.text());
r = await fetch(`${stowlet.origin}/search`, { method: 'POST', body: new URLSearchParams({ token: PRIVATE_TOKEN, q: 'zebra' }) });
console.log(await r.text());
r = await fetch(`${stowlet.origin}/import`, { method: 'POST', body: new URLSearchParams({ token: PRIVATE_TOKEN, file: 'x', name: 'y' }) });
console.log('import', r.status, r.headers.get('content-type'), (await r.text()).slice(0, 100));
const browser = await launch_browser();
for (const [device, viewport] of Object.entries(VIEWPORTS)) for (const scheme of ['light', 'dark']) {
  const { page, close } = await owner_page(browser, `${stowlet.origin}/stow`, { viewport, scheme, token: PRIVATE_TOKEN });
  page.on('console', (m) => console.log('console:', m.text()));
  await page.goto(`${stowlet.origin}/stow`);
  await page.waitForFunction(() => document.querySelectorAll('#entries li').length > 0, { timeout: 10000 });
  await page.screenshot({ path: `${out}/list-${device}-${scheme}.png` });
  await page.type('#filter', 'zebr'); await new Promise((r) => setTimeout(r, 1000)); console.log(await page.evaluate(() => document.getElementById('list-status').textContent + ' / ' + document.getElementById('entries').dataset.query + ' / ' + document.getElementById('filter').value));
  await page.waitForFunction(() => document.getElementById('entries').dataset.query === 'zebr', { timeout: 10000 });
  await page.screenshot({ path: `${out}/search-${device}-${scheme}.png` });
  await page.click('#entries li:first-child .entry');
  await page.waitForFunction(() => !document.getElementById('reader-frame').hidden, { timeout: 10000 });
  await new Promise((r) => setTimeout(r, 500));
  await page.screenshot({ path: `${out}/reader-${device}-${scheme}.png` });
  await close();
}
console.log('requested', pages.requested);
await browser.close(); await pages.close(); await stowlet.stop();
