// The observer script that the player runs in its own page when
// PLAYER_TEST_SCRIPT names it. It only reads: it reports the phase, the
// visible texts, the item on screen, the positions of buttons (for real
// clicks with xdotool) and the backend events the page receives, as console
// lines "@@e2e {json}" that the player writes to its stdout.
export const PROBE_MARKER = '@@e2e ';

export const PROBE_SCRIPT = String.raw`
(() => {
  'use strict';
  const MARK = '@@e2e ';
  const out = (kind, data) => {
    try {
      console.log(MARK + JSON.stringify(Object.assign({ kind, t: Date.now() }, data)));
    } catch (error) {
      console.log(MARK + JSON.stringify({ kind: 'probe-error', t: Date.now(), message: String(error) }));
    }
  };
  out('load', { href: location.href });

  const rectOf = (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
  };

  const activeItem = () => {
    const slot = document.querySelector('.media-slot--active');
    if (!slot) return null;
    const el = slot.querySelector('video, img, iframe');
    const src = el ? (el.currentSrc || el.getAttribute('src') || '') : '';
    return { kind: slot.getAttribute('data-kind'), src };
  };

  let lastActive = '';
  const checkActive = () => {
    const active = activeItem();
    const key = JSON.stringify(active);
    if (key !== lastActive) {
      lastActive = key;
      out('active', { active });
    }
  };

  let lastView = '';
  const snapshot = () => {
    const shell = document.querySelector('.app-shell');
    const phase = shell ? shell.getAttribute('data-phase') : null;
    const toastEl = document.querySelector('.toast');
    const toast = toastEl ? toastEl.textContent : '';
    const text = document.body ? document.body.innerText.slice(0, 3000) : '';
    const buttons = Array.from(document.querySelectorAll('button')).map((b) =>
      Object.assign({ text: (b.textContent || '').trim(), disabled: b.disabled }, rectOf(b)));
    const canvas = document.querySelector('.player-canvas');
    const transform = canvas ? getComputedStyle(canvas).transform : null;
    const qrEl = document.querySelector('img[alt="设备绑定二维码"]');
    const qr = qrEl && qrEl.complete && qrEl.naturalWidth > 0 ? rectOf(qrEl) : null;
    const toastRect = toastEl ? rectOf(toastEl) : null;
    const key = JSON.stringify([phase, toast, text, buttons, transform, qr, toastRect]);
    if (key === lastView) return;
    lastView = key;
    out('view', { phase, toast, toastRect, text, buttons, transform, qr, active: activeItem() });
  };

  let pending = null;
  const schedule = () => {
    if (pending !== null) return;
    pending = setTimeout(() => {
      pending = null;
      snapshot();
    }, 60);
  };

  const start = () => {
    new MutationObserver(() => {
      checkActive();
      schedule();
    }).observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
    document.addEventListener('load', schedule, true);
    setInterval(schedule, 1000);
    checkActive();
    snapshot();
  };
  if (document.documentElement) start();
  else document.addEventListener('DOMContentLoaded', start);

  // Backend events as the page receives them, with the page's clock.
  document.addEventListener('__player_shell_event', (event) => {
    let message;
    try {
      message = JSON.parse(event.detail);
    } catch {
      return;
    }
    let payload;
    try {
      payload = JSON.parse(message.payload);
    } catch {
      payload = message.payload;
    }
    out('event', { name: message.name, payload });
  });
})();
`;
