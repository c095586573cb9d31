#include "shell/gtk/bridge_script.h"

#include <stdexcept>

namespace corvinhall::gtkshell {
namespace {

constexpr std::string_view kTemplate = R"JS((() => {
  'use strict';
  const KEY = '@KEY@';
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;

  const report = (error) => queueMicrotask(() => { throw error; });

  async function invoke(command, args, options) {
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
    // Where the host's buffer starts: exact for bytes and for text in ASCII, as the arguments mostly are.
    headers['x-corvinhall-length'] = String(typeof body === 'string' ? body.length : body.byteLength);
    let response;
    try {
      response = await fetch('/__ipc/' + encodeURIComponent(String(command)), {
        method: 'POST', headers, body, cache: 'no-store', credentials: 'omit',
      });
    } catch (error) {
      throw String(error && error.message ? error.message : error);
    }
    const type = response.headers.get('content-type') || '';
    let value;
    if (type.startsWith('application/octet-stream')) {
      value = new Uint8Array(await response.arrayBuffer());
    } else {
      const text = await response.text();
      try {
        value = text === '' ? null : JSON.parse(text);
      } catch (error) {
        value = text;
      }
    }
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
  Object.defineProperty(window, '__CORVINHALL__', fixed(Object.freeze({ invoke, listen, channel, version })));
  Object.defineProperty(window, '__CORVINHALL_DELIVER__', fixed(deliver));
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view key) {
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) throw std::invalid_argument("run key must be hex");
  std::string out(kTemplate);
  out.replace(out.find("@KEY@"), 5, key);
  return out;
}

}  // namespace corvinhall::gtkshell
