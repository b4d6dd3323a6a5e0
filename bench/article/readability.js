// node readability.js DIR: Mozilla's Readability on jsdom over every file in DIR, one after
// the other, as article_bench does for ours: parse the page into a DOM, then parse() the
// article. Prints the median and mean time per page and the pages per second.
"use strict";
const fs = require("fs");
const path = require("path");
const { JSDOM, VirtualConsole } = require("jsdom");
const { Readability } = require("@mozilla/readability");

const dir = process.argv[2];
const files = fs.readdirSync(dir).filter((name) => fs.statSync(path.join(dir, name)).isFile()).sort();
const times = [];
let found = 0;
const quiet = new VirtualConsole();
for (const name of files) {
  const body = fs.readFileSync(path.join(dir, name));
  const start = process.hrtime.bigint();
  let article = null;
  try {
    const dom = new JSDOM(body, { url: "https://example.org/" + encodeURIComponent(name), contentType: "text/html", virtualConsole: quiet });
    article = new Readability(dom.window.document).parse();
    dom.window.close();
  } catch (error) {
    article = null;
  }
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
  if (article && article.textContent && article.textContent.trim()) found++;
}
times.sort((a, b) => a - b);
const total = times.reduce((a, b) => a + b, 0);
console.log(
  `readability pages ${times.length} (content in ${found})  median ${times[times.length >> 1].toFixed(2)} ms  ` +
    `mean ${(total / times.length).toFixed(2)} ms  ${((1000 * times.length) / total).toFixed(0)} pages/s`
);
