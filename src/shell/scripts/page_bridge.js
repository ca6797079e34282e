// window.__PLAYER_SHELL__ for the player's own page (main world, top frame,
// app://player only). It holds no native handle: calls and replies travel as
// JSON texts in DOM events on the top document, which the relay in the
// bridge's isolated world answers. A cross-origin frame cannot reach this
// document, so it cannot reach the relay either.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__PLAYER_SHELL__')) return;

  const CALL = '__player_shell_call';
  const REPLY = '__player_shell_reply';
  const EVENT = '__player_shell_event';
  const doc = document;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const readDetail = (event) => {
    if (typeof event.detail !== 'string') return undefined;
    try {
      return JSON.parse(event.detail);
    } catch {
      return undefined;
    }
  };

  doc.addEventListener(REPLY, (event) => {
    const reply = readDetail(event);
    if (!reply) return;
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (!reply.ok) {
      call.reject(new Error(String(reply.error)));
      return;
    }
    try {
      call.resolve(JSON.parse(reply.result));
    } catch (error) {
      call.reject(error);
    }
  });

  doc.addEventListener(EVENT, (event) => {
    const message = readDetail(event);
    if (!message) return;
    const handlers = listeners.get(message.name);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler(JSON.parse(message.payload));
      } catch (error) {
        console.error(error);
      }
    }
  });

  const shell = {
    invoke(name, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        let text;
        try {
          text = JSON.stringify({ id, name, args: args === undefined ? null : args });
        } catch (error) {
          reject(error);
          return;
        }
        pending.set(id, { resolve, reject });
        doc.dispatchEvent(new CustomEvent(CALL, { detail: text }));
      });
    },
    listen(name, handler) {
      if (typeof handler !== 'function') throw new TypeError('listen: handler must be a function');
      const key = String(name);
      let handlers = listeners.get(key);
      if (!handlers) listeners.set(key, (handlers = new Set()));
      const entry = (payload) => handler(payload);
      handlers.add(entry);
      return () => {
        handlers.delete(entry);
      };
    },
  };

  Object.defineProperty(window, '__PLAYER_SHELL__', {
    value: Object.freeze(shell),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
