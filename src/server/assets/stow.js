'use strict';
// The owner's page on the service. Opened by itself it sets up this device (the private token,
// checked with the service and kept in this origin's storage) and then lists what was stowed:
// find, remove (with Undo), add a pasted link, and set up a phone by a QR code of this page's
// address with the token in the fragment. The bookmarklet opens it with the form fields of
// POST /add (token, url, title) in the fragment, and the installed web app's share target with
// the shared title, text and url in the query; the link is then added and the answer shown.
// Whatever came in the address is wiped from the address bar and the session history before
// anything else. Fragments never reach the server, and the token goes only into POST bodies.
(() => {
  const CLOSE_AFTER_MS = 3000;
  // The service fetches the page before it answers (15 s at most) and handles one request at
  // a time, so allow for a queue.
  const ANSWER_TIMEOUT_MS = 45000;
  // Longest title, address or answer shown; the rest is cut, never sent differently.
  const MAX_SHOWN_LENGTH = 300;
  // Most entries the list asks for; the filter searches these.
  const LIST_LIMIT = 500;
  // How long a removed entry can be brought back from the message at the bottom.
  const UNDO_MS = 8000;
  // Rows of the archive asked for at a time, and the pause after a keystroke before the
  // archive is searched: short, since results should follow a keystroke within 100 ms.
  const PAGE_SIZE = 50;
  const RESULTS_PAGE_SIZE = 20;
  const SEARCH_DELAY_MS = 20;
  // The largest form POST /import takes (the file's text, form-encoded, with the token and its
  // name); a larger file goes through the stowlet import command.
  const IMPORT_BODY_LIMIT = 16 * 1024 * 1024;
  const IMPORT_TIMEOUT_MS = 180000;
  const MAX_PROBLEMS_SHOWN = 100;
  // How long the exported file stays to be saved after its download starts.
  const EXPORT_URL_KEPT_MS = 60000;
  // How long the QR code library may take to arrive from this origin.
  const QR_LOAD_TIMEOUT_MS = 10000;
  // Module count of the quiet zone around the QR code (ISO/IEC 18004 asks for 4).
  const QR_QUIET_ZONE = 4;
  const QR_SHOWN_PX = 264;
  // After window.close(), how long to wait before concluding that the browser refused it, and
  // after history.back(), before concluding that there was nothing to go back to.
  const CLOSE_WAIT_MS = 300;
  const LEAVE_WAIT_MS = 800;
  const FIELDS = ['token', 'url', 'title'];
  const SHARED = ['title', 'text', 'url'];
  // Where the private token is kept on this device: this origin's storage, which only this
  // service's own pages can read.
  const TOKEN_KEY = 'stowlet.token';
  const BUTTONS = ['add', 'undo', 'remember-offer', 'close'];
  const VIEWS = ['setup', 'answer', 'token-form', 'links', 'reader', 'phone', 'computer', 'close-note'];
  const TOKEN_ADVICE = 'Check the token: it must be the service\'s STOWLET_PRIVATE_TOKEN.';
  const STALE_TOKEN = 'The token this device remembers is not valid any more.';

  const element = (id) => document.getElementById(id);
  let current = 0;  // the request in progress; answers to earlier ones are dropped
  let closing = 0;
  let leaving = 0;
  // The link on screen: {from: 'bookmarklet' or 'share', url, title, subject, token}, where
  // url, title and token are undefined when they did not come.
  let link = null;
  let token_used;  // the token of the last addition, for its undo
  let form_mode = 'remember';  // what the token form's submit does: 'add' or 'remember'
  let entries = [];  // the feed as the service last sent it, without an archive: {title, url, updated}
  let archive = null;  // whether the service keeps an archive: unknown until it answers
  let list_request = 0;
  let removed = null;  // the entry the message at the bottom can bring back
  let toast_timer = 0;

  const shorten = (text) => (text.length > MAX_SHOWN_LENGTH ? text.slice(0, MAX_SHOWN_LENGTH - 1) + '…' : text);

  // This page's own address, so that the bookmarklet also works behind a reverse proxy that
  // serves stowlet under a path prefix.
  const own_address = () => location.origin + location.pathname;

  // Storage can be switched off (or full); the page then remembers nothing and asks each time.
  function remembered_token() {
    try {
      return localStorage.getItem(TOKEN_KEY) || '';
    } catch {
      return '';
    }
  }
  function remember(token) {
    try {
      localStorage.setItem(TOKEN_KEY, token);
      return true;
    } catch {
      return false;
    }
  }
  function forget() {
    try {
      localStorage.removeItem(TOKEN_KEY);
    } catch {
      // nothing was kept
    }
  }

  // The bookmarklet's address, with `token` in it, or a placeholder for the person to replace.
  // A browser percent-decodes a javascript: address before it runs it, so a literal "%" (of
  // the token or of a path prefix) is written as "%25".
  function bookmarklet(token) {
    const quoted = (own_address() + '#').replace(/[\\']/g, '\\$&');
    const given = token === undefined ? "'YOUR_PRIVATE_TOKEN'" : JSON.stringify(token);
    const code = "javascript:(function(){window.open('" + quoted + "'+new URLSearchParams({token:" + given + "," +
        "url:location.href,title:document.title}),'stowlet','width=420,height=240')})()";
    return code.replace(/%/g, '%25');
  }

  // Once this device knows the token, the bookmarklet is offered whole, to drag to the bookmarks
  // bar or to copy; the token itself is never shown.
  function offer_bookmarklet() {
    const token = remembered_token();
    element('bookmarklet-ready').hidden = !token;
    element('bookmarklet-manual').hidden = Boolean(token);
    element('bookmarklet-status').textContent = '';
    if (token) {
      element('bookmarklet-link').href = bookmarklet(token);
    } else {
      element('bookmarklet-link').removeAttribute('href');
    }
  }

  async function copy_bookmarklet() {
    const status = element('bookmarklet-status');
    const address = element('bookmarklet-link').href;
    try {
      await navigator.clipboard.writeText(address);
      status.textContent = 'Copied. Make a new bookmark and paste it as its URL.';
    } catch {
      // No clipboard outside a secure context (plain HTTP to another machine), or refused.
      status.textContent = 'This browser does not let the page copy: drag the button to the bookmarks bar instead.';
    }
  }

  function show_only(state, views, title) {
    document.body.className = state;
    for (const id of VIEWS) element(id).hidden = !views.includes(id);
    if (state !== 'phone') clear_qr();
    // The message at the bottom speaks of the list, and would cover the foot of another view.
    if (state !== 'list') hide_toast();
    if (views.includes('computer')) offer_bookmarklet();
    document.title = title + ' – Stowlet';
  }

  function show(state, outcome, subject, advice, buttons) {
    show_only(state, ['answer'], outcome);
    element('outcome').textContent = outcome;
    element('subject').textContent = shorten(subject);
    // A share names its address too: the title alone could be anything the sender chose. (The
    // bookmarklet's small window has no room, and its page is the one in front of the person.)
    const address = link?.from === 'share' && link.url !== undefined && link.url !== subject ? link.url : '';
    element('address').textContent = shorten(address);
    element('address').hidden = !address;
    element('advice').textContent = advice;
    element('closing').hidden = true;
    for (const id of BUTTONS) element(id).hidden = !buttons.includes(id);
  }

  // The token form under the link (`mode` 'add') or on the set-up page ('remember').
  function show_token_form(mode, problem) {
    form_mode = mode;
    element('token-form').hidden = false;
    element('token-submit').textContent = mode === 'add' ? 'Add' : 'Remember';
    element('remember-choice').hidden = mode !== 'add';
    // On the set-up page there is nothing to cancel: the tab may have been opened on this page,
    // and going back or closing would leave the person nowhere.
    element('token-cancel').hidden = mode !== 'add';
    // An alert, so that a screen reader says it when it changes; the field names it as its
    // description too.
    element('token-problem').textContent = problem || '';
    element('token').value = '';
    element('token').type = 'password';
    element('token-toggle').setAttribute('aria-pressed', 'false');
    // Under a link the field is what the person has to do next; on the set-up page a keyboard
    // popping up on a phone would hide where the token is.
    if (mode === 'add') element('token').focus();
  }

  // Without a remembered token: where to find it, and the field to enter it.
  function show_setup(problem) {
    link = null;
    show_only('setup', ['setup', 'token-form', 'computer'], 'Set up this device');
    show_token_form('remember', problem);
  }

  // With a remembered token: what was stowed, newest first.
  function show_links(notice) {
    link = null;
    show_only('list', ['links', 'computer'], 'Your links');
    element('notice').textContent = notice || '';
    element('notice').hidden = !notice;
    render();
    load_list();
  }

  function show_start(notice) {
    if (remembered_token()) {
      show_links(notice);
    } else {
      show_setup();
    }
  }

  function advice_for(status, message) {
    if (message === 'Failed: Invalid token' || message === 'Failed: Missing token') {
      return link?.from === 'share' ? TOKEN_ADVICE :
          'Check the token in your bookmarklet: it must be the service\'s STOWLET_PRIVATE_TOKEN. ' +
          'Edit the bookmark and try again.';
    }
    if (message === 'Failed: Invalid URL') {
      return link?.from === 'share' ? 'Stowlet takes only absolute addresses, and this one is not.' :
          'Stowlet takes only absolute addresses, and this page has none.';
    }
    if (status === 413) return 'The page\'s address or title is too long for Stowlet.';
    if (status >= 500) return 'Stowlet could not store the link; its log says why. Try again later.';
    return 'Try again; if it keeps failing, Stowlet\'s log says why.';
  }

  // The answer's status and its text, or with `file` its body as a Blob and its headers too.
  // `signal` lets a newer request give this one up; its answer then has status 0.
  async function post(target, body, {signal, timeout_ms = ANSWER_TIMEOUT_MS, file = false} = {}) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), timeout_ms);
    signal?.addEventListener('abort', () => abort.abort());
    try {
      const response = await fetch(target, {
        method: 'POST', body, signal: abort.signal, credentials: 'omit', cache: 'no-store', redirect: 'error',
      });
      if (file && response.ok) return {status: response.status, blob: await response.blob(), headers: response.headers};
      return {status: response.status, message: (await response.text()).trim(), headers: response.headers};
    } catch (error) {
      return {status: 0, message: abort.signal.aborted ? 'No answer in time.' : 'No answer: ' + error.message};
    } finally {
      clearTimeout(timer);
    }
  }
  // A JSON answer of the service; a route this service does not have answers with its HTML
  // page instead.
  const is_json = (answer) => (answer.headers?.get('Content-Type') ?? '').startsWith('application/json');

  // The "message" of the service's JSON refusal, or the answer as it came.
  function json_message(answer) {
    try {
      return JSON.parse(answer.message).message ?? answer.message;
    } catch {
      return answer.message;
    }
  }
  // The JSON document of a 200 answer, or null.
  function document_of(answer) {
    if (answer.status !== 200) return null;
    try {
      return JSON.parse(answer.message);
    } catch {
      return null;
    }
  }
  const refused_token = (answer) => answer.status === 401 || (answer.status === 400 && / token$/.test(answer.message));

  // The first http or https address inside a shared text, without the punctuation of the
  // sentence around it; `start` and `end` span what it takes of the text.
  function find_web_address(text) {
    const match = /https?:\/\/[^\s<>"]+/i.exec(text);
    if (!match) return null;
    let address = match[0];
    const count = (character) => address.split(character).length - 1;
    for (;;) {
      const last = address.at(-1);
      const opening = {')': '(', ']': '['}[last];
      if ('.,;:!?\'’»'.includes(last) || (opening && count(opening) < count(last))) {
        address = address.slice(0, -1);
      } else {
        break;
      }
    }
    return {address, start: match.index, end: match.index + match[0].length};
  }

  // What arrived in the address, or null: the bookmarklet's fields or a scanned token in the
  // fragment, or a share in the query. Android sends the link inside `text`, often after the
  // page's title.
  function arrival() {
    if (location.href.includes('#')) {
      const fragment = new URLSearchParams(location.hash.slice(1));
      const fields = {};
      for (const name of FIELDS) {
        const values = fragment.getAll(name);
        if (values.length > 0) fields[name] = values[values.length - 1];
      }
      if (fields.token !== undefined && fields.url === undefined && fields.title === undefined) {
        return {from: 'scan', token: fields.token};
      }
      return {from: 'bookmarklet', ...fields, subject: fields.title || fields.url || ''};
    }
    const query = new URLSearchParams(location.search);
    if (!SHARED.some((name) => query.has(name))) return null;
    const last = (name) => query.getAll(name).at(-1) ?? '';
    const text = last('text');
    const found = find_web_address(text);
    const url = last('url').trim() || found?.address || '';
    const rest = found ? text.slice(0, found.start) + ' ' + text.slice(found.end) : text;
    const title = last('title').trim() ? last('title') : rest.replace(/\s+/g, ' ').trim();
    return {
      from: 'share', url: url || undefined, title: title || undefined, subject: title || url || text.trim(),
    };
  }

  // Cancels the closing of the bookmarklet's window: the person is reading it or about to use
  // one of its buttons. Nothing above the buttons moves, so a click lands where it was aimed.
  function stay_open() {
    if (!closing) return;
    clearTimeout(closing);
    closing = 0;
    element('closing').textContent = 'This window stays open.';
    element('close').hidden = false;
  }

  // A browser lets a script close only a window that a script opened (the bookmarklet's). A
  // tab reached by a link or a share goes back to where it came from, or says that it can be
  // closed.
  function close_page() {
    window.close();
    setTimeout(() => {
      if (window.closed) return;
      if (history.length > 1) {
        history.back();
        leaving = setTimeout(show_close_note, LEAVE_WAIT_MS);
      } else {
        show_close_note();
      }
    }, CLOSE_WAIT_MS);
  }
  function show_close_note() {
    link = null;
    show_only('closed', ['close-note'], 'Done');
  }

  async function stow(token, remember_it) {
    const request_id = ++current;
    clearTimeout(closing);
    closing = 0;
    const body = new URLSearchParams();
    if (token !== undefined) body.set('token', token);
    if (link.url !== undefined) body.set('url', link.url);
    if (link.title !== undefined) body.set('title', link.title);
    show('waiting', 'Adding…', link.subject, 'Stowlet fetches the page first; this takes a moment.', []);

    const answer = await post('add', body);
    if (request_id !== current) return;
    const from_bookmarklet = link.from === 'bookmarklet';
    if (answer.status === 201 && (answer.message === 'Added' || answer.message === 'Duplicate')) {
      const added = answer.message === 'Added';
      token_used = token;
      let advice = added ? 'It is now the newest entry of your feed.' : 'This link is already in your feed.';
      if (remember_it && remember(token)) advice += ' This device remembers your token now.';
      const buttons = added ? ['undo'] : [];
      // Offered only for a token that has just proved right.
      if (from_bookmarklet && token && token !== remembered_token()) buttons.push('remember-offer');
      if (!from_bookmarklet) buttons.push('close');
      show(added ? 'added' : 'duplicate', answer.message, link.subject, advice, buttons);
      if (from_bookmarklet) {
        element('closing').textContent = 'This window closes in a moment.';
        element('closing').hidden = false;
        closing = setTimeout(() => window.close(), CLOSE_AFTER_MS);
      }
    } else if (answer.status === 0) {
      show('failed', 'Not added', answer.message,
           from_bookmarklet ? 'Is Stowlet running? Try again from the page.' : 'Is Stowlet running? Share it again.',
           ['close']);
    } else if (!from_bookmarklet && refused_token(answer)) {
      // A share asks again, with the link kept on screen.
      const stale = token === remembered_token();
      ask_for_token(stale ? STALE_TOKEN : answer.message, stale || remember_it === true);
    } else {
      show('failed', 'Not added', answer.message, advice_for(answer.status, answer.message), ['close']);
    }
  }

  async function undo() {
    const request_id = ++current;
    stay_open();
    show('waiting', 'Removing…', link.subject, '', []);
    const answer = await post('remove', new URLSearchParams({token: token_used, url: link.url}));
    if (request_id !== current) return;
    if (answer.status === 200 && answer.message === 'Removed') {
      show('removed', 'Removed', link.subject, 'The link is no longer in your feed.', ['close']);
    } else {
      show('failed', 'Not removed', answer.message || 'No answer.', 'The link is still in your feed.', ['undo', 'close']);
    }
  }

  function ask_for_token(problem, remember_it) {
    show('asking', 'Add this link?', link.subject, 'Stowlet needs your private token to add it.', []);
    show_token_form('add', problem);
    element('remember').checked = remember_it;
  }

  // A token from the QR code of another device: kept once the service says it is right.
  async function take_scanned(token) {
    const request_id = ++current;
    show('waiting', 'Setting up…', '', 'Stowlet checks the token from the code.', []);
    const answer = await post('info', new URLSearchParams({token}));
    if (request_id !== current) return;
    if (answer.status !== 200) {
      show_setup(answer.status === 401 ? 'The token in the code is not this service\'s private token.' :
                                         json_message(answer));
    } else if (!remember(token)) {
      show_setup('This browser does not let the page keep anything.');
    } else {
      show_links('This device remembers your private token now. To share pages to Stowlet from other apps, ' +
                 'install this page from the browser\'s menu (Add to home screen).');
    }
  }

  // The page was opened with something in its address: wipe it, then act on it.
  async function arrive() {
    const came = arrival();
    if (!came) return false;
    history.replaceState(null, '', own_address());
    if (came.from === 'scan') {
      await take_scanned(came.token);
      return true;
    }
    link = came;
    if (link.from === 'bookmarklet') {
      await stow(link.token);
      return true;
    }
    if (link.url === undefined) {
      show('failed', 'Not added', link.subject, 'What was shared holds no web address to add.', ['close']);
      return true;
    }
    const token = remembered_token();
    if (!token) {
      ask_for_token(undefined, false);
    } else if (document.body.dataset.shares === 'confirm') {
      // Another site sent the browser here: only the person may add what it carries.
      show('asking', 'Add this link?', link.subject, 'Another page sent it here. Add it only if you shared it.',
           ['add', 'close']);
    } else {
      await stow(token);
    }
    return true;
  }

  async function submit_token(event) {
    event.preventDefault();
    const token = element('token').value;
    if (!token) return;
    if (form_mode === 'add') {
      await stow(token, element('remember').checked);
      return;
    }
    // Checked against the service before it is kept, so that a typo shows at once.
    const request_id = ++current;
    element('token-submit').disabled = true;
    const answer = await post('info', new URLSearchParams({token}));
    element('token-submit').disabled = false;
    if (request_id !== current) return;
    if (answer.status === 200) {
      if (remember(token)) {
        show_links('This device remembers your private token now.');
      } else {
        show_token_form('remember', 'This browser does not let the page keep anything.');
      }
      return;
    }
    show_token_form('remember', answer.status === 401 ? 'That is not this service\'s private token.' :
                                                        json_message(answer));
  }

  // The list. Without an archive it is the feed (POST /list), filtered here; with one it is the
  // archive (POST /search), newest first or searched by the service as the person types, a
  // page at a time.

  function age(updated) {
    const seconds = (Date.now() - Date.parse(updated)) / 1000;
    if (Number.isNaN(seconds)) return '';
    if (seconds < 60) return 'just now';
    const minutes = Math.floor(seconds / 60);
    if (minutes < 60) return `${minutes} min ago`;
    const hours = Math.floor(minutes / 60);
    if (hours < 24) return `${hours} h ago`;
    const days = Math.floor(hours / 24);
    return days < 365 ? `${days} d ago` : updated.slice(0, 10);
  }

  // Only web addresses become links: a feed may hold any absolute URI, javascript: included.
  function web_address(url) {
    try {
      const parsed = new URL(url);
      return parsed.protocol === 'https:' || parsed.protocol === 'http:' ? parsed : null;
    } catch {
      return null;
    }
  }

  const host_of = (address, url) => (address ? address.host.replace(/^www\./, '') : shorten(url || ''));

  // A cross in a finger-sized square leaves the title the row's width; its name says what it
  // does, and a pointer's tooltip too.
  function icon_button(glyph, tip, name, action) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'icon';
    button.textContent = glyph;
    button.title = tip;
    button.setAttribute('aria-label', name);
    button.addEventListener('click', action);
    return button;
  }

  function entry_item(entry) {
    const item = document.createElement('li');
    const address = web_address(entry.url);
    const target = document.createElement(address ? 'a' : 'div');
    target.className = 'entry';
    if (address) {
      target.href = address.href;
      target.target = '_blank';
      target.rel = 'noopener noreferrer';
    }
    const title = document.createElement('span');
    title.className = 'title';
    title.textContent = shorten(entry.title || entry.url || 'Untitled');
    const meta = document.createElement('span');
    meta.className = 'meta';
    meta.textContent = [host_of(address, entry.url), age(entry.updated)].filter(Boolean).join(' · ');
    target.append(title, meta);
    item.append(target);
    if (entry.url) {
      const remove = icon_button('✕', 'Remove', 'Remove ' + shorten(entry.title || entry.url),
                                 () => remove_entry(entry, item, remove));
      remove.classList.add('remove');
      item.append(remove);
    }
    return item;
  }

  function matches(entry, words) {
    const text = (entry.title + ' ' + entry.url).toLowerCase();
    return words.every((word) => text.includes(word));
  }

  function render(status) {
    if (archive) {
      render_archive(status);
      return;
    }
    const words = element('filter').value.toLowerCase().split(/\s+/).filter(Boolean);
    const shown = entries.filter((entry) => matches(entry, words));
    element('entries').replaceChildren(...shown.map(entry_item));
    if (status !== undefined) {
      element('list-status').textContent = status;
    } else if (entries.length === 0) {
      element('list-status').textContent = '';
    } else if (words.length === 0) {
      // A feed longer than the list asked for is shown only in part, and says so.
      element('list-status').textContent = entries.length === 1 ? '1 link' :
          entries.length >= LIST_LIMIT ? `The newest ${entries.length} links` : `${entries.length} links`;
    } else {
      element('list-status').textContent = shown.length === 0 ? 'No link matches.' :
          `${shown.length} of ${entries.length} links match.`;
    }
  }

  async function load_list() {
    if (archive !== false) {
      await load_archive(0);
      return;
    }
    await load_feed();
  }

  async function load_feed(problem) {
    const request_id = ++list_request;
    if (entries.length === 0) element('list-status').textContent = 'Loading your links…';
    const answer = await post('list', new URLSearchParams({token: remembered_token(), limit: String(LIST_LIMIT)}));
    if (request_id !== list_request || element('links').hidden) return;
    if (answer.status === 200) {
      try {
        entries = JSON.parse(answer.message).entries;
      } catch {
        render('Your links could not be read: the answer was not Stowlet\'s.');
        return;
      }
      render(problem ?? (entries.length === 0 ? 'Nothing stowed yet: share a page to Stowlet, or add a link above.' :
                                                undefined));
    } else if (refused_token(answer)) {
      show_setup(STALE_TOKEN);
    } else {
      render('Your links could not be read: ' + json_message(answer));
    }
  }

  // The archive's rows as shown: {id, title, url, host, added, in_feed, snippet}, for the text
  // `shown_query` of the find field, as the service was asked for `searched` ('' for newest
  // first).
  let rows = [];
  let total = 0;
  let shown_query = '';
  let searched = '';
  let search_timer = 0;
  let search_abort = null;

  const query_now = () => element('filter').value.trim();
  // One letter of a script written with spaces begins nearly every word, so its results would be
  // the whole archive in another order, at the cost of a search through all of it: the list
  // stays newest first until a second letter comes. One character of a script written without
  // spaces (Chinese, Japanese, Thai, ...) can be a word, and is searched.
  const one_letter = (word) =>
    /^[^\p{sc=Han}\p{sc=Hiragana}\p{sc=Katakana}\p{sc=Thai}\p{sc=Lao}\p{sc=Khmer}\p{sc=Myanmar}]$/u.test(word);
  // What the service is asked for the find field's text: nothing (newest first) for one letter,
  // and a last word of one letter left out until its second comes. A space at the end stays:
  // it says that the word before it is whole.
  function search_text(value) {
    const text = value.trimStart();
    const last = /\S+$/u.exec(text)?.[0] ?? '';
    if (!one_letter(last)) return text;
    const rest = text.slice(0, text.length - last.length);
    return rest.trim() ? rest : '';
  }

  // The page of the archive at `offset` for what the find field holds, after the rows shown
  // (offset > 0) or in their place. The first answer also tells whether there is an archive:
  // a service without one answers 404 (a JSON "No archive", or its HTML page when it predates
  // the archive), and the page is then the feed's, as it always was. `typing`: asked for by a
  // change of the find field, when rows already shown newest first need no new answer.
  async function load_archive(offset, typing = false) {
    const request_id = ++list_request;
    search_abort?.abort();
    const abort = search_abort = new AbortController();
    // More rows are more of the same query, whatever the field holds by now.
    const typed = offset > 0 ? shown_query : query_now();
    const query = offset > 0 ? searched : search_text(element('filter').value);
    if (typing && query === searched && archive && rows.length > 0) {
      // The rows shown already answer it.
      shown_query = typed;
      render_archive_status();
      return;
    }
    if (archive === null) element('list-status').textContent = 'Loading your links…';
    const size = query ? RESULTS_PAGE_SIZE : PAGE_SIZE;
    const form = new URLSearchParams({token: remembered_token(), q: query, limit: String(size)});
    if (offset > 0) form.set('offset', String(offset));
    const answer = await post('search', form, {signal: abort.signal});
    if (request_id !== list_request || element('links').hidden) return;
    if (refused_token(answer)) {
      show_setup(STALE_TOKEN);
      return;
    }
    const page = document_of(answer);
    if (!Array.isArray(page?.entries)) {
      if (archive === null) {
        // No archive, or one that cannot be read now: the feed is still there.
        if (answer.status === 404) archive = false;
        await load_feed(answer.status === 404 ? undefined : 'Your archive could not be read: ' + json_message(answer));
      } else {
        element('list-status').textContent = 'Your archive could not be read: ' +
            (answer.status === 200 ? 'the answer was not Stowlet\'s.' : json_message(answer));
      }
      return;
    }
    if (archive === null) start_archive();
    const first_new = offset > 0 ? rows.length : 0;
    rows = offset > 0 ? rows.concat(page.entries) : page.entries;
    total = Number(page.total) || 0;
    shown_query = typed;
    searched = query;
    if (offset > 0) {
      element('entries').append(...page.entries.map(archive_item));
      render_archive_status();
      focus_entry_at(first_new);
    } else {
      render_archive();
    }
  }

  // From the first answer of /search on, the page is the archive's.
  function start_archive() {
    archive = true;
    element('filter').placeholder = 'Words of its title or text';
    element('transfer').hidden = false;
  }

  // Searched as the person types: a short pause first, so that a word typed fast is one
  // request, and any request still out for an older text is given up.
  function search_soon() {
    clearTimeout(search_timer);
    search_timer = setTimeout(() => load_archive(0, true), SEARCH_DELAY_MS);
  }

  function archive_item(row) {
    const item = document.createElement('li');
    const open = document.createElement('button');
    open.type = 'button';
    open.className = 'entry';
    const title = document.createElement('span');
    title.className = 'title';
    title.textContent = shorten(row.title || row.url || 'Untitled');
    open.append(title);
    // The service's snippet is plain text, and stays text.
    if (searched && row.snippet) {
      const snippet = document.createElement('span');
      snippet.className = 'snippet';
      snippet.textContent = shorten(row.snippet);
      open.append(snippet);
    }
    const meta = document.createElement('span');
    meta.className = 'meta';
    meta.textContent = [row.host ? row.host.replace(/^www\./, '') : host_of(web_address(row.url), row.url),
                        age(row.added)].filter(Boolean).join(' · ');
    if (row.in_feed) {
      const mark = document.createElement('span');
      mark.className = 'in-feed';
      mark.textContent = 'In your feed';
      meta.append(' ', mark);
    }
    open.append(meta);
    open.addEventListener('click', () => open_reader(row, open));
    item.append(open);
    const named = shorten(row.title || row.url);
    if (row.in_feed) {
      const remove = icon_button('✕', 'Remove', 'Remove ' + named, () => remove_entry(row, item, remove));
      remove.classList.add('remove');
      item.append(remove);
    } else if (row.url) {
      const back = icon_button('+', 'Put back in your feed', 'Put back in your feed: ' + named,
                               () => put_back(row, item, back));
      back.classList.add('put-back');
      item.append(back);
    }
    return item;
  }

  function render_archive_status(status) {
    let text = status;
    if (text === undefined) {
      const count = (n) => (n === 1 ? '1 link' : `${n.toLocaleString('en')} links`);
      if (searched) {
        text = total === 0 ? 'No link found.' : `${count(total)} found` +
            (rows.length < total ? `, the best ${rows.length} shown.` : '.');
      } else if (shown_query) {
        text = 'Type one more letter to search.';
      } else {
        text = total === 0 ? 'Nothing stowed yet: share a page to Stowlet, or add a link above.' :
            count(total) + (rows.length < total ? `, the newest ${rows.length} shown.` : '');
      }
    }
    element('list-status').textContent = text;
    element('more-row').hidden = rows.length >= total;
    element('entries').dataset.query = shown_query;
  }

  function render_archive(status) {
    element('entries').replaceChildren(...rows.map(archive_item));
    render_archive_status(status);
  }

  // Where the focus goes when the control that had it leaves the list: the entry that took the
  // place of row `index` (or the last one), else the find field.
  function focus_entry_at(index) {
    const items = element('entries').children;
    const item = items[Math.min(index, items.length - 1)];
    (item?.querySelector('.entry[href], button') ?? element('filter')).focus();
  }

  // Takes the entry out of the feed (and, with an archive, out of the archive too).
  async function remove_entry(entry, item, button) {
    const index = [...element('entries').children].indexOf(item);
    item.classList.add('removing');
    button.disabled = true;
    const answer = await post('remove', new URLSearchParams({token: remembered_token(), url: entry.url}));
    const gone = answer.status === 200 && answer.message === 'Removed';
    if (gone || answer.message === 'Failed: No entry with this URL') {
      if (archive) {
        rows = rows.filter((row) => row !== entry);
        total = Math.max(0, total - 1);
      } else {
        entries = entries.filter((other) => other.url !== entry.url);
      }
      render();
      if (gone) {
        // The button that had the focus is gone with its row: Undo takes it, so that a keyboard
        // is one key away from bringing the entry back.
        show_toast(`Removed “${shorten(entry.title || entry.url)}”.`, entry, index);
        element('toast-undo').focus();
      } else {
        show_toast('It was no longer in your feed.', null, index);
        focus_entry_at(index);
      }
    } else {
      row_refused(answer, item, button, 'Not removed');
    }
  }

  // A row whose action the service refused is as it was, and the list says why.
  function row_refused(answer, item, button, outcome) {
    if (refused_token(answer)) {
      show_setup(STALE_TOKEN);
      return;
    }
    item.classList.remove('removing');
    button.disabled = false;
    element('list-status').textContent = `${outcome}: ${answer.message}`;
  }

  // `index` is the row the message is about, where the focus goes back to if the message still
  // has it when it goes.
  function show_toast(text, entry, index = 0) {
    clearTimeout(toast_timer);
    removed = entry;
    element('toast-text').textContent = text;
    element('toast-undo').hidden = entry === null;
    element('toast').hidden = false;
    toast_timer = setTimeout(() => {
      const had_focus = focus_in_toast();
      hide_toast();
      if (had_focus) focus_entry_at(index);
    }, UNDO_MS);
  }
  const focus_in_toast = () => element('toast').contains(document.activeElement);
  function hide_toast() {
    clearTimeout(toast_timer);
    removed = null;
    element('toast').hidden = true;
  }

  // Brings a removed entry back by adding its link again, with its title: the new entry is the
  // newest, and readers that had the old one see it as new.
  async function undo_removal() {
    const entry = removed;
    if (!entry) return;
    // Until the list is back, the focus stays in the message rather than falling to the page
    // with the Undo button.
    show_toast('Bringing it back…', null);
    element('toast-text').focus();
    const form = new URLSearchParams({token: remembered_token(), url: entry.url, title: entry.title});
    const answer = await post('add', form);
    if (answer.status === 201) {
      const waited_here = focus_in_toast() || document.activeElement === document.body;
      show_toast('Back in your feed.', null);
      await load_list();
      if (!waited_here) return;
      // It is the newest entry now, first in the list unless a search puts it elsewhere.
      const index = archive ? Math.max(0, rows.findIndex((row) => row.url === entry.url)) : 0;
      focus_entry_at(index);
    } else {
      show_toast('Not brought back: ' + answer.message, null);
    }
  }

  // An archived entry no longer in the feed goes back into it: an add of its address with its
  // title, which makes it the feed's newest entry.
  async function put_back(row, item, button) {
    item.classList.add('removing');
    button.disabled = true;
    const form = new URLSearchParams({token: remembered_token(), url: row.url, title: row.title});
    const answer = await post('add', form);
    if (answer.status === 201 && (answer.message === 'Added' || answer.message === 'Duplicate')) {
      row.in_feed = true;
      const index = [...element('entries').children].indexOf(item);
      const placed = archive_item(row);
      item.replaceWith(placed);
      show_toast(`Back in your feed: “${shorten(row.title || row.url)}”.`, null, index);
      placed.querySelector('.entry').focus();
    } else {
      row_refused(answer, item, button, 'Not put back');
    }
  }

  async function add_pasted(event) {
    event.preventDefault();
    const url = element('paste').value.trim();
    if (!url) return;
    const status = element('paste-status');
    element('paste-add').disabled = true;
    status.textContent = 'Adding… Stowlet fetches the page first.';
    const answer = await post('add', new URLSearchParams({token: remembered_token(), url}));
    element('paste-add').disabled = false;
    if (answer.status === 201 && (answer.message === 'Added' || answer.message === 'Duplicate')) {
      status.textContent = answer.message === 'Added' ? 'Added.' : 'It is already in your feed.';
      element('paste').value = '';
      await load_list();
    } else if (refused_token(answer)) {
      show_setup(STALE_TOKEN);
    } else {
      status.textContent = 'Not added: ' + answer.message;
    }
  }

  // The reading view: the archive's readable copy of one entry, inside a frame that runs no
  // script, submits no form, has an origin of its own (so it can reach neither this page nor
  // its storage) and, by the policy it carries and the one it inherits from this page, loads
  // nothing but images. Its links open in a new tab. Back, or the browser's back, returns to
  // the list as it was left: the same query, rows and scroll.

  let reading = null;  // {row, opener, scroll} while the reading view is open
  let reader_request = 0;

  function frame_document(html) {
    const policy = 'default-src \'none\'; img-src https: http: data:; style-src \'unsafe-inline\'';
    return '<!DOCTYPE html><html><head><meta charset="utf-8">' +
        `<meta http-equiv="Content-Security-Policy" content="${policy}">` +
        '<meta name="referrer" content="no-referrer"><meta name="viewport" content="width=device-width, initial-scale=1">' +
        `<base target="_blank"><style>${element('reader-style').content.textContent}</style></head>` +
        `<body>${html}</body></html>`;
  }

  function open_reader(row, opener, from_history = false) {
    reading = {row, opener, scroll: reading?.scroll ?? window.scrollY};
    if (!from_history) history.pushState({stowlet: 'reading', id: row.id}, '');
    show_only('reading', ['reader'], row.title || row.url || 'Untitled');
    window.scrollTo(0, 0);
    element('reader-title').textContent = shorten(row.title || row.url || 'Untitled');
    const address = web_address(row.url);
    element('reader-original').hidden = !address;
    if (address) element('reader-original').href = address.href;
    element('reader-meta').textContent = [row.host || host_of(address, row.url), age(row.added)].filter(Boolean)
        .join(' · ');
    element('reader-status').textContent = 'Loading the readable copy…';
    element('reader-frame').hidden = true;
    element('reader-frame').removeAttribute('srcdoc');
    element('reader-back').focus();
    load_entry(row);
  }

  async function load_entry(row) {
    const request_id = ++reader_request;
    const answer = await post('entry', new URLSearchParams({token: remembered_token(), id: row.id}));
    if (request_id !== reader_request || element('reader').hidden) return;
    if (refused_token(answer)) {
      show_setup(STALE_TOKEN);
      return;
    }
    const found = document_of(answer);
    if (!found) {
      element('reader-status').textContent = answer.status === 404 ? 'This link is no longer in your archive.' :
          'The readable copy could not be read: ' + json_message(answer);
      return;
    }
    const by = found.author ? 'by ' + found.author : '';
    element('reader-meta').textContent = [found.host || row.host, by, age(found.added)].filter(Boolean).join(' · ');
    if (typeof found.content_html === 'string' && found.content_html) {
      element('reader-status').textContent = '';
      element('reader-frame').srcdoc = frame_document(found.content_html);
      element('reader-frame').hidden = false;
    } else {
      element('reader-status').textContent = (found.description ? shorten(found.description) + ' ' : '') +
          'No readable copy was kept of this page: open the original.';
    }
  }

  // Back to the list as it was: nothing is loaded again.
  function close_reader() {
    const left = reading;
    reading = null;
    ++reader_request;
    element('reader-frame').removeAttribute('srcdoc');
    show_only('list', ['links', 'computer'], 'Your links');
    if (!left) return;
    window.scrollTo(0, left.scroll);
    if (left.opener.isConnected) left.opener.focus({preventScroll: true});
  }

  function reader_back() {
    if (history.state?.stowlet === 'reading') {
      history.back();  // popstate closes the view
    } else {
      close_reader();
    }
  }

  window.addEventListener('popstate', (event) => {
    if (event.state?.stowlet === 'reading') {
      // Forward again, to the entry that was open.
      const row = rows.find((candidate) => candidate.id === event.state.id);
      if (row && element('reader').hidden && archive) {
        const opener = [...element('entries').querySelectorAll('.entry')][rows.indexOf(row)] ?? element('filter');
        open_reader(row, opener, true);
      }
    } else if (!element('reader').hidden) {
      close_reader();
    }
  });

  // Import and export, with an archive. The file goes as a form field, read here as text; one
  // whose form would pass the service's limit is turned away before it is sent.

  async function import_file() {
    const file = element('import-file').files[0];
    element('import-file').value = '';
    if (!file) return;
    const status = element('import-status');
    element('import-problems').replaceChildren();
    const too_large = `“${shorten(file.name)}” is larger than the page can send (16 MiB). Import it on the ` +
        'server with the stowlet import command.';
    if (file.size > IMPORT_BODY_LIMIT) {
      status.textContent = too_large;
      return;
    }
    element('import').disabled = true;
    status.textContent = `Importing “${shorten(file.name)}”…`;
    try {
      const form = new URLSearchParams({token: remembered_token(), file: await file.text(), name: file.name});
      const body = form.toString();
      if (body.length > IMPORT_BODY_LIMIT) {
        status.textContent = too_large;
        return;
      }
      const sent = new Blob([body], {type: 'application/x-www-form-urlencoded;charset=UTF-8'});
      const answer = await post('import', sent, {timeout_ms: IMPORT_TIMEOUT_MS});
      show_import_answer(answer);
    } catch (error) {
      status.textContent = `“${shorten(file.name)}” could not be read: ${error.message}.`;
    } finally {
      element('import').disabled = false;
    }
  }

  function show_import_answer(answer) {
    const status = element('import-status');
    if (refused_token(answer)) {
      show_setup(STALE_TOKEN);
      return;
    }
    if (!is_json(answer)) {
      status.textContent = answer.status === 404 ? 'Importing is not available on this service.' :
          answer.status === 413 ? 'This file is larger than the service takes: import it on the server with the ' +
              'stowlet import command.' : `Not imported: ${answer.message || 'no answer'}`;
      return;
    }
    const result = document_of(answer);
    if (typeof result?.summary === 'string') {
      status.textContent = result.summary;
      const problems = Array.isArray(result.problems) ? result.problems : [];
      element('import-problems').replaceChildren(...problems.slice(0, MAX_PROBLEMS_SHOWN).map((problem) => {
        const item = document.createElement('li');
        item.textContent = shorten(String(problem));
        return item;
      }));
      load_list();
    } else if (json_message(answer) === 'No archive') {
      status.textContent = 'This service keeps no archive, so there is nothing to import into.';
    } else {
      status.textContent = 'Not imported: ' + json_message(answer);
    }
  }

  // The bookmarks file comes as the answer's body; a link to it, clicked here, saves it.
  async function export_archive() {
    const status = element('export-status');
    element('export').disabled = true;
    status.textContent = 'Exporting…';
    const answer = await post('export', new URLSearchParams({token: remembered_token()}),
                              {file: true, timeout_ms: IMPORT_TIMEOUT_MS});
    element('export').disabled = false;
    if (answer.blob) {
      const named = /filename="([^"/\\]+)"/.exec(answer.headers.get('Content-Disposition') ?? '');
      const save = document.createElement('a');
      save.href = URL.createObjectURL(answer.blob);
      save.download = named ? named[1] : 'stowlet.html';
      save.hidden = true;
      document.body.append(save);
      save.click();
      save.remove();
      setTimeout(() => URL.revokeObjectURL(save.href), EXPORT_URL_KEPT_MS);
      status.textContent = `Exported as ${save.download}.`;
    } else if (refused_token(answer)) {
      show_setup(STALE_TOKEN);
    } else if (!is_json(answer)) {
      status.textContent = answer.status === 404 ? 'Exporting is not available on this service.' :
          'Not exported: ' + (answer.message || 'no answer');
    } else {
      status.textContent = json_message(answer) === 'No archive' ? 'This service keeps no archive to export.' :
          'Not exported: ' + json_message(answer);
    }
  }

  // Setting up a phone.

  // The QR code library, vendored and served by this origin, is loaded only when needed.
  function load_qrcode() {
    if (typeof qrcode === 'function') return Promise.resolve();
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      const timer = setTimeout(() => reject(new Error('no answer in time')), QR_LOAD_TIMEOUT_MS);
      script.integrity = document.body.dataset.qrcode;
      script.addEventListener('load', () => {
        clearTimeout(timer);
        resolve();
      });
      script.addEventListener('error', () => {
        clearTimeout(timer);
        reject(new Error('not loaded'));
      });
      script.src = 'qrcode.js';
      document.head.append(script);
    });
  }

  // Dark modules on white, whatever the colour scheme: cameras read that best.
  function draw_qr(text) {
    const code = qrcode(0, 'M');
    code.addData(text);
    code.make();
    const modules = code.getModuleCount() + 2 * QR_QUIET_ZONE;
    const scale = Math.max(1, Math.ceil(QR_SHOWN_PX * (window.devicePixelRatio || 1) / modules));
    const canvas = element('qr');
    canvas.width = canvas.height = modules * scale;
    const context = canvas.getContext('2d');
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = '#000000';
    for (let row = 0; row < code.getModuleCount(); ++row) {
      for (let column = 0; column < code.getModuleCount(); ++column) {
        if (code.isDark(row, column)) {
          context.fillRect((column + QR_QUIET_ZONE) * scale, (row + QR_QUIET_ZONE) * scale, scale, scale);
        }
      }
    }
  }
  // The drawn token goes once the code is no longer on screen.
  function clear_qr() {
    element('qr').width = 0;
    element('qr').height = 0;
  }

  async function show_phone() {
    const token = remembered_token();
    if (!token) {
      show_setup();
      return;
    }
    show_only('phone', ['phone'], 'Set up a phone');
    element('phone-address').textContent = 'It opens ' + own_address() + ' on the phone.';
    // A phone cannot reach this computer's loopback address.
    const local = ['localhost', '127.0.0.1', '[::1]'].includes(location.hostname);
    element('phone-warning').textContent = local ?
        'This address is this computer\'s own, which a phone cannot reach. Open Stowlet at the address the ' +
        'phone uses (behind HTTPS) and set up the phone from there.' : '';
    element('phone-warning').hidden = !local;
    try {
      await load_qrcode();
      if (document.body.className === 'phone') draw_qr(own_address() + '#' + new URLSearchParams({token}));
    } catch (error) {
      element('phone-warning').textContent = 'The QR code could not be drawn: ' + error.message + '.';
      element('phone-warning').hidden = false;
    }
  }

  element('close').addEventListener('click', close_page);
  element('token-cancel').addEventListener('click', close_page);
  element('undo').addEventListener('click', undo);
  element('add').addEventListener('click', () => stow(remembered_token()));
  element('remember-offer').addEventListener('click', () => {
    stay_open();
    element('remember-offer').hidden = true;
    element('advice').textContent = remember(link.token) ? 'This device remembers your token now.' :
                                                           'This browser does not let the page keep anything.';
  });
  // A toggle keeps its name; aria-pressed says whether the token is shown.
  element('token-toggle').addEventListener('click', () => {
    const hidden = element('token').type === 'password';
    element('token').type = hidden ? 'text' : 'password';
    element('token-toggle').setAttribute('aria-pressed', String(hidden));
  });
  element('forget').addEventListener('click', () => {
    forget();
    entries = [];
    rows = [];
    hide_toast();
    show_setup();
  });
  element('token-form').addEventListener('submit', submit_token);
  element('paste-form').addEventListener('submit', add_pasted);
  element('filter').addEventListener('input', () => {
    if (archive) {
      search_soon();
    } else {
      render();
    }
  });
  element('more').addEventListener('click', () => load_archive(rows.length));
  element('reader-back').addEventListener('click', reader_back);
  element('import').addEventListener('click', () => element('import-file').click());
  element('import-file').addEventListener('change', import_file);
  element('export').addEventListener('click', export_archive);
  element('toast-undo').addEventListener('click', undo_removal);
  element('phone-setup').addEventListener('click', show_phone);
  element('phone-done').addEventListener('click', () => show_links());
  for (const type of ['pointermove', 'pointerdown', 'keydown', 'focusin']) document.addEventListener(type, stay_open);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !element('answer').hidden && !element('close').hidden) close_page();
    if (event.key === 'Escape' && !element('reader').hidden) reader_back();
  });
  window.addEventListener('pagehide', () => clearTimeout(leaving));
  // A second click on the bookmarklet while this window is still open only changes the
  // fragment of the named window (on pages that allow their opener to keep it).
  window.addEventListener('hashchange', arrive);
  element('bookmarklet').textContent = bookmarklet();
  element('bookmarklet-copy').addEventListener('click', copy_bookmarklet);
  // On this page the bookmarklet would only be refused by the page's policy.
  element('bookmarklet-link').addEventListener('click', (event) => {
    event.preventDefault();
    element('bookmarklet-status').textContent = 'Drag it to the bookmarks bar: it works from there, on other pages.';
  });
  // Open on a wide screen, where the bookmarklet is likely to be what the person came for.
  element('computer').open = matchMedia('(min-width: 700px)').matches;
  // A reload in the reading view starts on the list: the entry the history names is not open.
  if (history.state?.stowlet === 'reading') history.replaceState(null, '');
  arrive().then((arrived) => {
    if (!arrived) show_start();
  });
})();
