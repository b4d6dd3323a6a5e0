'use strict';
// The bookmarklet opens this window with the form fields of POST /add (token, url, title) in
// the address fragment, which never reaches the server or its log. As the installed web app's
// share target the page gets the shared title, text and url in the query instead, and the
// token from this device's storage or from the person. Either way the fields are wiped from
// the address bar and the session history before anything else, the link is posted to /add on
// this origin and the answer is shown; an addition can be undone (POST /remove). After a
// success the bookmarklet's window closes itself, unless the person turns to it first.
(() => {
  const CLOSE_AFTER_MS = 3000;
  // The service fetches the page before it answers (15 s at most) and handles one request at
  // a time, so allow for a queue.
  const ANSWER_TIMEOUT_MS = 45000;
  // Longest title, address or answer shown; the rest is cut, never sent differently.
  const MAX_SHOWN_LENGTH = 300;
  const FIELDS = ['token', 'url', 'title'];
  const SHARED = ['title', 'text', 'url'];
  // Where the private token is kept on this device: this origin's storage, which only this
  // service's own pages can read.
  const TOKEN_KEY = 'stowlet.token';
  const BUTTONS = ['add', 'undo', 'remember-offer', 'close'];
  const TOKEN_ADVICE = 'Check the token: it must be the service\'s STOWLET_PRIVATE_TOKEN.';

  const element = (id) => document.getElementById(id);
  let current = 0;  // the request in progress; answers to earlier ones are dropped
  let closing = 0;
  // The link on screen: {from: 'bookmarklet' or 'share', url, title, subject, token}, where
  // url, title and token are undefined when they did not come.
  let link = null;
  let token_used;  // the token of the last addition, for its undo
  let form_mode = 'remember';  // what the token form's submit does: 'add' or 'remember'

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

  function bookmarklet() {
    const quoted = (own_address() + '#').replace(/[\\']/g, '\\$&');
    return "javascript:(function(){window.open('" + quoted + "'+new URLSearchParams({token:'YOUR_PRIVATE_TOKEN'," +
        "url:location.href,title:document.title}),'stowlet','width=420,height=240')})()";
  }

  function show(state, outcome, subject, advice, buttons) {
    document.body.className = state;
    element('help').hidden = true;
    element('device').hidden = true;
    element('token-form').hidden = true;
    element('answer').hidden = false;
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
    document.title = outcome + ' – Stowlet';
  }

  // The token form under the link (`mode` 'add') or on the page without a link ('remember').
  function show_token_form(mode, problem) {
    form_mode = mode;
    element('token-form').hidden = false;
    element('token-submit').textContent = mode === 'add' ? 'Add' : 'Remember on this device';
    element('remember-choice').hidden = mode !== 'add';
    element('token-problem').hidden = !problem;
    element('token-problem').textContent = problem || '';
    element('token').value = '';
    // Under a link the field is what the person has to do next; on the page without one, a
    // keyboard popping up on a phone would hide the rest.
    if (mode === 'add') element('token').focus();
  }

  // The page opened without a link: how to make the bookmarklet, and this device's token.
  function show_help() {
    document.body.className = '';
    element('help').hidden = false;
    element('answer').hidden = true;
    show_device();
  }
  function show_device() {
    const known = remembered_token() !== '';
    element('device').hidden = !known;
    if (known) {
      element('token-form').hidden = true;
    } else {
      show_token_form('remember');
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

  async function post(target, body) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), ANSWER_TIMEOUT_MS);
    try {
      const response = await fetch(target, {
        method: 'POST', body, signal: abort.signal, credentials: 'omit', cache: 'no-store', redirect: 'error',
      });
      return {status: response.status, message: (await response.text()).trim()};
    } catch (error) {
      return {status: 0, message: abort.signal.aborted ? 'No answer in time.' : 'No answer: ' + error.message};
    } finally {
      clearTimeout(timer);
    }
  }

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

  // What arrived in the address, or null: the bookmarklet's fields in the fragment, or a share
  // in the query. Android sends the link inside `text`, often after the page's title.
  function arrival() {
    if (location.href.includes('#')) {
      const fragment = new URLSearchParams(location.hash.slice(1));
      const fields = {};
      for (const name of FIELDS) {
        const values = fragment.getAll(name);
        if (values.length > 0) fields[name] = values[values.length - 1];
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
    } else if (!from_bookmarklet && (answer.status === 401 || answer.status === 400) &&
               answer.message.endsWith(' token')) {
      // A share asks again, with the link kept on screen.
      const stale = token === remembered_token();
      ask_for_token(stale ? 'The token this device remembers is not valid any more.' : answer.message,
                    stale || remember_it === true);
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

  // The page was opened with a link: wipe it from the address, then add it or ask.
  async function arrive() {
    const came = arrival();
    if (!came) return false;
    history.replaceState(null, '', own_address());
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
        show_device();
      } else {
        show_token_form('remember', 'This browser does not let the page keep anything.');
      }
      return;
    }
    let message = answer.message;
    try {
      message = JSON.parse(answer.message).message ?? message;
    } catch {
      // not the service's JSON answer: shown as it came
    }
    show_token_form('remember', answer.status === 401 ? 'That is not this service\'s private token.' : message);
  }

  element('close').addEventListener('click', () => window.close());
  element('undo').addEventListener('click', undo);
  element('add').addEventListener('click', () => stow(remembered_token()));
  element('remember-offer').addEventListener('click', () => {
    stay_open();
    element('remember-offer').hidden = true;
    element('advice').textContent = remember(link.token) ? 'This device remembers your token now.' :
                                                           'This browser does not let the page keep anything.';
  });
  element('forget').addEventListener('click', () => {
    forget();
    show_device();
  });
  element('token-form').addEventListener('submit', submit_token);
  for (const type of ['pointermove', 'pointerdown', 'keydown', 'focusin']) document.addEventListener(type, stay_open);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !element('answer').hidden && !element('close').hidden) window.close();
  });
  // A second click on the bookmarklet while this window is still open only changes the
  // fragment of the named window.
  window.addEventListener('hashchange', arrive);
  element('bookmarklet').textContent = bookmarklet();
  arrive().then((arrived) => {
    if (!arrived) show_help();
  });
})();
