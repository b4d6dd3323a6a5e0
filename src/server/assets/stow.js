'use strict';
// The bookmarklet opens this window with the form fields of POST /add (token, url, title) in
// the address fragment, which never reaches the server or its log. The fragment is wiped from
// the address bar and the session history before anything else, the fields are posted to /add
// on this origin, and the answer is shown; after a success the window closes itself.
(() => {
  const CLOSE_AFTER_MS = 1500;
  // The service fetches the page before it answers (15 s at most) and handles one request at
  // a time, so allow for a queue.
  const ANSWER_TIMEOUT_MS = 45000;
  // Longest title, address or answer shown; the rest is cut, never sent differently.
  const MAX_SHOWN_LENGTH = 300;
  const FIELDS = ['token', 'url', 'title'];

  const element = (id) => document.getElementById(id);
  let current = 0;  // the stow in progress; answers to earlier ones are dropped
  let closing = 0;

  const shorten = (text) => (text.length > MAX_SHOWN_LENGTH ? text.slice(0, MAX_SHOWN_LENGTH - 1) + '…' : text);

  // This page's own address, so that the bookmarklet also works behind a reverse proxy that
  // serves stowlet under a path prefix.
  const own_address = () => location.origin + location.pathname;

  function bookmarklet() {
    const quoted = (own_address() + '#').replace(/[\\']/g, '\\$&');
    return "javascript:(function(){window.open('" + quoted + "'+new URLSearchParams({token:'YOUR_PRIVATE_TOKEN'," +
        "url:location.href,title:document.title}),'stowlet','width=420,height=240')})()";
  }

  function show(state, outcome, subject, advice) {
    document.body.className = state;
    element('help').hidden = true;
    element('answer').hidden = false;
    element('outcome').textContent = outcome;
    element('subject').textContent = shorten(subject);
    element('advice').textContent = advice;
    element('close').hidden = state !== 'failed';
    document.title = outcome + ' – Stowlet';
  }

  function advice_for(status, message) {
    if (message === 'Failed: Invalid token' || message === 'Failed: Missing token') {
      return 'Check the token in your bookmarklet: it must be the service\'s STOWLET_PRIVATE_TOKEN. ' +
          'Edit the bookmark and try again.';
    }
    if (message === 'Failed: Invalid URL') return 'Stowlet takes only absolute addresses, and this page has none.';
    if (status === 413) return 'The page\'s address or title is too long for Stowlet.';
    if (status >= 500) return 'Stowlet could not store the link; its log says why. Try again later.';
    return 'Try again; if it keeps failing, Stowlet\'s log says why.';
  }

  async function post(body) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), ANSWER_TIMEOUT_MS);
    try {
      const response = await fetch('add', {
        method: 'POST', body, signal: abort.signal, credentials: 'omit', cache: 'no-store', redirect: 'error',
      });
      return {status: response.status, message: (await response.text()).trim()};
    } catch (error) {
      return {status: 0, message: abort.signal.aborted ? 'No answer in time.' : 'No answer: ' + error.message};
    } finally {
      clearTimeout(timer);
    }
  }

  async function stow() {
    if (!location.href.includes('#')) return false;
    const fragment = new URLSearchParams(location.hash.slice(1));
    history.replaceState(null, '', own_address() + location.search);

    const stow_id = ++current;
    clearTimeout(closing);
    const body = new URLSearchParams();
    for (const name of FIELDS) {
      const values = fragment.getAll(name);
      if (values.length > 0) body.set(name, values[values.length - 1]);
    }
    const subject = body.get('title') || body.get('url') || '';
    show('waiting', 'Adding…', subject, 'Stowlet fetches the page first; this takes a moment.');

    const answer = await post(body);
    if (stow_id !== current) return true;
    if (answer.status === 201 && (answer.message === 'Added' || answer.message === 'Duplicate')) {
      const added = answer.message === 'Added';
      show(added ? 'added' : 'duplicate', answer.message, subject,
           (added ? 'It is now the newest entry of your feed.' : 'This link is already in your feed.') +
               ' This window closes in a moment.');
      closing = setTimeout(() => window.close(), CLOSE_AFTER_MS);
    } else if (answer.status === 0) {
      show('failed', 'Not added', answer.message, 'Is Stowlet running? Try again from the page.');
    } else {
      show('failed', 'Not added', answer.message, advice_for(answer.status, answer.message));
    }
    return true;
  }

  element('close').addEventListener('click', () => window.close());
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && document.body.className === 'failed') window.close();
  });
  // A second click on the bookmarklet while this window is still open only changes the
  // fragment of the named window.
  window.addEventListener('hashchange', stow);
  element('bookmarklet').textContent = bookmarklet();
  stow();
})();
