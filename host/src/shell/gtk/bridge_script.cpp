/*
 * Builds the page-side bridge: a script template which, once the per-run key is put in, defines a
 * frozen window.__CORVINHALL__ (invoke, listen, channel, version, shown) and the delivery function
 * the host calls to push events and channel messages. A call takes one of two routes. JSON
 * arguments up to 65536 characters go as a script message whose reply text carries status, type
 * and body. Raw bytes and larger arguments go as POSTs to /__ipc/ paths, split into 2 MiB pieces
 * when needed. Every request carries the key header. While a lock is under way, new calls are
 * refused. The lock call itself waits for the requests already sent, except writes to the phone's
 * link.
 */
#include "shell/gtk/bridge_script.h"

#include <stdexcept>

namespace corvinhall::gtkshell {
namespace {

// A reply with status 303 means the answer was parked; its body is a token that is claimed by a
// POST to /__ipc/.answer/<token>. A JS string of n UTF-16 units takes at most 3n bytes in UTF-8,
// so only text over PIECE/3 (about 699,050 characters) can exceed a piece and is encoded first. A
// 5 MiB byte buffer goes as pieces of 2, 2 and 1 MiB: the first piece returns a token, the rest go
// to .piece/<token>, then the command request names the token and has no body. Handler exceptions
// are rethrown in a microtask, so the remaining handlers still run.
constexpr std::string_view kTemplate = R"JS((() => {
  'use strict';
  const KEY = '@KEY@';
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;

  const report = (error) => queueMicrotask(() => { throw error; });

  // The short route: a script message whose reply is the answer's text, "<status>\n<type>\n<body>" (raw
  // bytes in Base64), handed over as the reply's error message. JSON arguments up to MESSAGE_LIMIT characters
  // take it; raw bytes (a message carries no byte array) and larger arguments go over the IPC scheme, whose
  // bodies the host reads off its main thread. An answer too large for a reply is parked and claimed over
  // the scheme. Raw answers up to that size take the reply too: the engine hands a scheme's answer over in
  // small steps, a reply's text in one, and the page decodes Base64 natively.
  const MESSAGE_LIMIT = 65536;
  // The engine hands a request's body to the host's main thread in one message, in time that grows with the
  // body: larger bodies go in pieces of this size, each its own request, gathered by the host off that thread.
  const PIECE = 2 * 1024 * 1024;
  const REPLY = /^(\d{3})\n([^\n]*)\n/;
  const fromBase64 = typeof Uint8Array.fromBase64 === 'function'
    ? (text) => Uint8Array.fromBase64(text)
    : (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.corvinhall;
  const post = handler ? handler.postMessage.bind(handler) : null;

  const parse = (text) => {
    try {
      return text === '' ? null : JSON.parse(text);
    } catch (error) {
      return text;
    }
  };
  const failure = (error) => String(error && error.message ? error.message : error);
  // A lock loads a fresh page (in a new view), and answers to messages still reach the old page's code:
  // once replaced, that code no longer speaks for the program, so its calls and their answers stop here.
  const REPLACED = 'the page was replaced';
  const current = () => window.document === document;
  // A lock replaces the page. The engine reports a request that the replacement cuts (or that is
  // cancelled) as a console error, so the lock's call waits for the requests on their way to be answered,
  // and none is sent meanwhile. Only a write to the phone's link may stall; the lock closes the link.
  const LOCK = 'lock_fresh_page';
  const MAY_STALL = '/__ipc/link_send';
  const sending = new Map();
  let locking = false;

  async function invoke(command, args, options) {
    if (!current() || locking) throw REPLACED;
    if (command === LOCK) {
      locking = true;
      const answered = [...sending.values()].filter(([path]) => path !== MAY_STALL).map(([, done]) => done);
      await Promise.allSettled(answered);
      // The answer comes before the fresh page: it stays quiet until then, unless the reload failed.
      return sent(String(command), args, options).catch((error) => {
        locking = false;
        throw error;
      });
    }
    return sent(String(command), args, options);
  }

  async function sent(command, args, options) {
    const headers = {};
    const extra = options && options.headers;
    if (extra) for (const name of Object.keys(extra)) headers[name.toLowerCase()] = String(extra[name]);
    let body;
    if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
      headers['content-type'] = 'application/octet-stream';
      body = args;
    } else {
      headers['content-type'] = 'application/json';
      body = JSON.stringify(args === undefined || args === null ? {} : args);
    }
    headers['x-corvinhall-key'] = KEY;
    const length = typeof body === 'string' ? body.length : body.byteLength;
    if (post && typeof body === 'string' && length <= MESSAGE_LIMIT) {
      return answerOfMessage(post(command + '\n' + JSON.stringify(headers) + '\n' + body));
    }
    const path = '/__ipc/' + encodeURIComponent(command);
    // Text that may be over a piece in UTF-8 is encoded here once, and sent as those bytes either way.
    const bytes = body instanceof Uint8Array ? body : body instanceof ArrayBuffer ? new Uint8Array(body)
      : length > PIECE / 3 ? new TextEncoder().encode(body) : null;
    if (bytes && bytes.byteLength > PIECE) return inPieces(path, headers, bytes);
    // Where the host's buffer starts: exact for bytes and for text in ASCII, as the arguments mostly are.
    headers['x-corvinhall-length'] = String(bytes ? bytes.byteLength : length);
    return answerOf(request(path, headers, bytes || body));
  }

  async function inPieces(path, headers, bytes) {
    const piece = (at) => bytes.subarray(at, Math.min(at + PIECE, bytes.byteLength));
    const raw = (part, extra) => Object.assign({
      'x-corvinhall-key': KEY,
      'content-type': 'application/octet-stream',
      'x-corvinhall-length': String(part.byteLength),
    }, extra);
    const first = piece(0);
    const token = await answerOf(
      request('/__ipc/.piece/', raw(first, { 'x-corvinhall-total': String(bytes.byteLength) }), first));
    for (let at = PIECE; at < bytes.byteLength; at += PIECE) {
      const part = piece(at);
      await answerOf(request('/__ipc/.piece/' + token, raw(part), part));
    }
    headers['x-corvinhall-pieces'] = token;
    return answerOf(request(path, headers));
  }

  async function answerOfMessage(pending) {
    let reply;
    try {
      await pending;
    } catch (error) {
      reply = error && typeof error.message === 'string' ? error.message : null;
      if (reply === null || !REPLY.test(reply)) throw failure(error);
    }
    if (!current()) throw REPLACED;
    if (reply === undefined) throw 'the host gave no answer';
    const [head, statusText, type] = REPLY.exec(reply);
    const status = Number(statusText);
    const text = reply.slice(head.length);
    if (status === 303) return answerOf(request('/__ipc/.answer/' + text, { 'x-corvinhall-key': KEY }));
    const value = type.startsWith('application/octet-stream') ? fromBase64(text) : parse(text);
    if (status >= 200 && status < 300) return value;
    throw value;
  }

  function request(path, headers, body) {
    return { path, headers, body };
  }

  function answerOf({ path, headers, body }) {
    if (locking && path !== '/__ipc/' + LOCK) return Promise.reject(REPLACED);
    const done = answerOfFetch(fetch(path, { method: 'POST', headers, body, cache: 'no-store', credentials: 'omit' }));
    const key = {};
    sending.set(key, [path, done]);
    return done.finally(() => sending.delete(key));
  }

  async function answerOfFetch(pending) {
    let response;
    try {
      response = await pending;
    } catch (error) {
      throw failure(error);
    }
    const type = response.headers.get('content-type') || '';
    const value = type.startsWith('application/octet-stream')
      ? new Uint8Array(await response.arrayBuffer())
      : parse(await response.text());
    if (response.ok) return value;
    throw value;
  }

  async function listen(event, handler) {
    const name = String(event);
    const id = await invoke('listen', { event: name });
    let handlers = listeners.get(name);
    if (!handlers) listeners.set(name, (handlers = new Map()));
    handlers.set(id, handler);
    return () => {
      const current = listeners.get(name);
      if (current && current.delete(id)) invoke('unlisten', { event: name, id }).catch(() => {});
    };
  }

  function channel(onMessage) {
    const id = nextChannel++;
    channels.set(id, onMessage);
    return Object.freeze({ id });
  }

  function version() {
    return invoke('version');
  }

  // The window keeps a new page unseen until it has drawn its first screen.
  let told = false;
  function shown() {
    if (told || !post || !current()) return;
    told = true;
    post('shown').then(() => {}, () => {});
  }

  function deliver(kind, target, payloadText) {
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (error) {
      return;
    }
    if (kind === 'event') {
      const handlers = listeners.get(target);
      if (!handlers) return;
      for (const handler of Array.from(handlers.values())) {
        try { handler({ event: target, payload }); } catch (error) { report(error); }
      }
    } else if (kind === 'channel') {
      const handler = channels.get(Number(target));
      if (!handler) return;
      try { handler(payload); } catch (error) { report(error); }
    }
  }

  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__CORVINHALL__', fixed(Object.freeze({ invoke, listen, channel, version, shown })));
  Object.defineProperty(window, '__CORVINHALL_DELIVER__', fixed(deliver));
})();
)JS";

}  // namespace

// Returns the template with the key in place, as text for the user script that runs before the
// page's own scripts. Each call returns a new string.
std::string bridge_script(std::string_view key) {
  // Only lowercase hex digits pass; an uppercase "A", a quote or a backslash throws
  // invalid_argument before any text is built. The key is spliced between single quotes in the
  // script, so this check keeps it from ending that literal or adding code.
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) throw std::invalid_argument("run key must be hex");
  // Works on a copy, so kTemplate keeps its placeholder for later calls.
  std::string out(kTemplate);
  // Replaces only the first match, and 5 is the length of the placeholder. The template has just
  // one match, the KEY constant, so a key "0a1b" yields const KEY = '0a1b'; and every request
  // sends that value in its x-corvinhall-key header.
  out.replace(out.find("@KEY@"), 5, key);
  return out;
}

}  // namespace corvinhall::gtkshell
