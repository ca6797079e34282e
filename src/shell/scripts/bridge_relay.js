// The bridge's relay, in its isolated script world of the player's own top
// frame. Only this world sees the native message handler; the page's main
// world and every frame inside it do not.
(() => {
  'use strict';
  const CALL = '__player_shell_call';
  const REPLY = '__player_shell_reply';
  const EVENT = '__player_shell_event';
  const doc = document;
  const handler = window.webkit.messageHandlers.player;

  const send = (type, detail) => doc.dispatchEvent(new CustomEvent(type, { detail }));
  const errorText = (error) =>
    error !== null && typeof error === 'object' && 'message' in error ? String(error.message) : String(error);

  doc.addEventListener(CALL, (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    let id;
    try {
      id = JSON.parse(text).id;
    } catch {
      return;
    }
    if (typeof id !== 'number') return;
    // The native side reads the text itself and answers with the result's JSON text.
    handler.postMessage(text).then(
      (result) => send(REPLY, JSON.stringify({ id, ok: true, result })),
      (error) => send(REPLY, JSON.stringify({ id, ok: false, error: errorText(error) })),
    );
  });

  // Called by the shell (in this world) to deliver an event to the page.
  globalThis.__playerShellEvent = (name, payload) => send(EVENT, JSON.stringify({ name, payload }));
})();
