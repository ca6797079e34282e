// Admin page of the local content service: plain DOM code over the JSON admin API.

const COMMANDS = [
  ['1', 'reload programme'], ['3', 'unbind (from the service)'], ['4', 'show debug'], ['5', 'hide debug'],
  ['6', 'play live stream (param: address)'], ['7', 'show web page (param: address)'], ['8', 'message (param: text)'],
  ['10', 'quit'], ['12', 'orientation (param: 1–4)'], ['13', 'restart'], ['14', 'send device report'],
];

const $ = (selector) => document.querySelector(selector);

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (key in node) node[key] = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) if (child !== null && child !== undefined) node.append(child);
  return node;
}

function status(text, ok = true) {
  const box = $('#status');
  box.textContent = text;
  box.className = ok ? 'ok' : 'error';
}

async function api(method, path, body, signal) {
  const init = { method, headers: {}, signal };
  if (method !== 'GET' && method !== 'DELETE') {
    init.headers['content-type'] = 'application/json';
    init.body = JSON.stringify(body ?? {});
  }
  const res = await fetch(`/api${path}`, init);
  const value = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error(value.error ?? `HTTP ${res.status}`);
  return value;
}

async function act(label, fn) {
  try {
    await fn();
    status(`${label}: done`);
    await refresh();
  } catch (err) {
    status(`${label}: ${err.message}`, false);
  }
}

const time = (ms) => (ms ? new Date(ms).toLocaleTimeString() : '');

let screens = [];
let selectedScreen = null;

function renderDevices(devices) {
  const body = $('#devices tbody');
  body.replaceChildren(...devices.map((d) => {
    const screenSelect = el('select', {}, el('option', { value: '' }, 'new screen'),
      ...screens.map((s) => el('option', { value: s.id, selected: s.id === d.screenId }, `${s.name} (${s.id})`)));
    const typeSelect = el('select', {}, ...COMMANDS.map(([v, label]) => el('option', { value: v }, `${v} – ${label}`)));
    const param = el('input', { placeholder: 'param', size: 14 });
    return el('tr', {},
      el('td', { class: 'mono' }, d.deviceCode),
      el('td', { class: 'mono' }, d.deviceId),
      el('td', {}, d.bound ? `${d.screenName} (${d.screenId})` : '—'),
      el('td', { class: d.connections ? 'online' : '' }, d.connections ? `yes (${d.connections})` : 'no'),
      el('td', {}, time(d.lastSeenAt)),
      el('td', {}, d.resolution ? `${d.resolution.width} × ${d.resolution.height}` : ''),
      el('td', {}, screenSelect, el('button', {
        type: 'button',
        onclick: () => act(`bind ${d.deviceCode}`, () => api('POST', `/devices/${encodeURIComponent(d.deviceId)}/bind`,
          { screenId: screenSelect.value || null })),
      }, 'Bind')),
      el('td', {}, typeSelect, param, el('button', {
        type: 'button',
        onclick: () => act(`command ${typeSelect.value} to ${d.deviceCode}`, () => api('POST',
          `/devices/${encodeURIComponent(d.deviceId)}/commands`, { type: typeSelect.value, param: param.value })),
      }, 'Send')),
      el('td', {}, d.bound ? el('button', {
        type: 'button',
        onclick: () => act(`unbind ${d.deviceCode}`, () => api('POST', `/devices/${encodeURIComponent(d.deviceId)}/unbind`, {})),
      }, 'Unbind') : null),
    );
  }));
}

function renderScreens() {
  const select = $('#screen-select');
  if (!screens.some((s) => s.id === selectedScreen)) selectedScreen = screens[0]?.id ?? null;
  select.replaceChildren(...screens.map((s) => el('option', { value: s.id, selected: s.id === selectedScreen }, `${s.name} (${s.id})`)));
  // The form keeps what is being edited; only the list of bound devices follows the state.
  const devices = screens.find((s) => s.id === selectedScreen)?.devices ?? [];
  $('#screen-devices').textContent = devices.length ? `bound: ${devices.join(', ')}` : 'no device bound';
}

async function loadScreenForm() {
  const form = $('#screen-form');
  if (!selectedScreen) {
    form.hidden = true;
    return;
  }
  form.hidden = false;
  const screen = await api('GET', `/screens/${encodeURIComponent(selectedScreen)}`);
  const playlist = await api('GET', `/screens/${encodeURIComponent(selectedScreen)}/playlist`);
  form.elements.name.value = screen.name;
  form.elements.playDirection.value = screen.playDirection === null ? '' : String(screen.playDirection);
  form.elements.wall.value = screen.wall ?? '';
  form.elements.unbindDisable.checked = screen.unbindDisable;
  form.elements.demo.checked = screen.demo;
  form.elements.playlist.value = JSON.stringify(playlist, null, 2);
}

async function saveScreen(event) {
  event.preventDefault();
  const form = event.target;
  const reload = event.submitter?.value === 'reload';
  await act(`save ${selectedScreen}`, async () => {
    const fields = {
      name: form.elements.name.value,
      playDirection: form.elements.playDirection.value === '' ? null : Number(form.elements.playDirection.value),
      wall: form.elements.wall.value.trim() || null,
      unbindDisable: form.elements.unbindDisable.checked,
    };
    if (form.elements.demo.checked) {
      fields.demo = true;
    } else {
      try {
        fields.playlist = JSON.parse(form.elements.playlist.value);
      } catch (err) {
        throw new Error(`the playlist is not valid JSON: ${err.message}`);
      }
    }
    await api('PUT', `/screens/${encodeURIComponent(selectedScreen)}${reload ? '?reload=1' : ''}`, fields);
  });
  await loadScreenForm();
}

function renderFaults(faults) {
  $('#down').value = faults.down || '';
  $('#fault-rules').replaceChildren(...faults.rules.map((rule) => {
    const { id, hits, ...fields } = rule;
    return el('li', {}, el('code', {}, `#${id} ${JSON.stringify(fields)} (used ${hits}×) `),
      el('button', { type: 'button', onclick: () => act(`remove rule ${id}`, () => api('DELETE', `/faults/${id}`)) }, 'Remove'));
  }));
}

async function refresh() {
  const state = await api('GET', '/state');
  screens = state.screens;
  renderScreens();
  renderDevices(state.devices);
  renderFaults(state.faults);
}

// ---- event log: long polling ------------------------------------------------

let eventsSince = 0;
const REFRESH_ON = /^(device\.(register|bind|unbind|login)|socket\.(connect|disconnect)|screen\.resolution|service\.|wall\.|fault\.)/;
let eventsPoll = new AbortController();

function restartEvents() {
  $('#events tbody').replaceChildren();
  eventsSince = 0;
  eventsPoll.abort();
}

function eventDetails(entry) {
  const { seq, time: t, type, deviceId, deviceCode, ...rest } = entry;
  return JSON.stringify(rest);
}

async function followEvents() {
  for (;;) {
    try {
      const filter = $('#event-filter').value.trim();
      const query = new URLSearchParams({ since: String(eventsSince), wait: '25000', limit: '500' });
      if (filter) query.set('type', filter);
      eventsPoll = new AbortController();
      const { events, last } = await api('GET', `/events?${query}`, undefined, eventsPoll.signal);
      eventsSince = Math.max(eventsSince, events.length ? events[events.length - 1].seq : last);
      const body = $('#events tbody');
      for (const entry of events) {
        body.prepend(el('tr', {}, el('td', {}, String(entry.seq)), el('td', {}, time(entry.time)),
          el('td', {}, entry.type), el('td', {}, entry.deviceCode ?? ''), el('td', {}, eventDetails(entry))));
      }
      while (body.children.length > 1000) body.lastChild.remove();
      // Re-render on changes of what the tables show (not on the binding poll, which comes every few seconds).
      if (events.some((e) => REFRESH_ON.test(e.type))) refresh().catch(() => {});
    } catch (err) {
      if (err.name !== 'AbortError') await new Promise((resolve) => setTimeout(resolve, 3000));
    }
  }
}

// ---- wiring -----------------------------------------------------------------

async function init() {
  const info = await api('GET', '/info');
  $('#addresses').replaceChildren(...['apiHost', 'socketIoHost', 'cdnHost', 'bindPage', 'adminApi']
    .flatMap((key) => [el('dt', {}, key), el('dd', {}, info[key])]));
  $('#screen-select').addEventListener('change', (e) => {
    selectedScreen = e.target.value;
    loadScreenForm().catch((err) => status(err.message, false));
  });
  $('#screen-form').addEventListener('submit', saveScreen);
  $('#screen-new').addEventListener('click', () => act('new screen', async () => {
    const name = prompt('Name of the new screen');
    if (!name) return;
    const screen = await api('POST', '/screens', { name });
    selectedScreen = screen.id;
  }).then(loadScreenForm));
  $('#screen-delete').addEventListener('click', () => selectedScreen && confirm(`Delete screen ${selectedScreen}?`)
    && act(`delete ${selectedScreen}`, () => api('DELETE', `/screens/${encodeURIComponent(selectedScreen)}`)).then(loadScreenForm));
  $('#down').addEventListener('change', (e) => act('service down', () => api('PUT', '/faults/down', { mode: e.target.value || false })));
  $('#faults-clear').addEventListener('click', () => act('clear faults', () => api('DELETE', '/faults')));
  $('#reset').addEventListener('click', () => confirm('Forget every device, screen, event and fault?')
    && act('reset', () => api('POST', '/reset')).then(loadScreenForm));
  $('#fault-form').addEventListener('submit', (e) => {
    e.preventDefault();
    act('add fault rule', () => {
      let rule;
      try {
        rule = JSON.parse(e.target.elements.rule.value);
      } catch (err) {
        throw new Error(`the rule is not valid JSON: ${err.message}`);
      }
      return api('POST', '/faults', rule);
    });
  });
  $('#events-clear').addEventListener('click', () => $('#events tbody').replaceChildren());
  $('#event-filter').addEventListener('change', restartEvents);
  await refresh();
  await loadScreenForm();
  followEvents();
}

init().catch((err) => status(err.message, false));
