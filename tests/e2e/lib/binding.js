// Binding a device the way an operator does: open the binding page that the
// QR code names (on the local service) and press its button, which posts the
// page's form.
import assert from 'node:assert/strict';

function formFields(html) {
  const fields = new URLSearchParams();
  for (const match of html.matchAll(/<input type="hidden" name="([^"]+)" value="([^"]*)">/g)) {
    fields.set(match[1], decodeEntities(match[2]));
  }
  return fields;
}

function decodeEntities(text) {
  return text
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&');
}

/**
 * Opens the service's binding page with the query that the player's QR code
 * carries (`channelName`, `deviceCode`) and submits it for `screenId`.
 * Returns the answer page's HTML.
 */
export async function bindThroughPage(service, { channelName, deviceCode }, screenId) {
  const pageUrl = new URL(service.bindPage);
  pageUrl.searchParams.set('channelName', channelName);
  pageUrl.searchParams.set('deviceCode', deviceCode);
  const shown = await fetch(pageUrl);
  const html = await shown.text();
  assert.equal(shown.status, 200, `binding page answered ${shown.status}: ${html.slice(0, 300)}`);
  assert.match(html, /<button type="submit" id="bind"/, 'the binding page has its bind button');
  assert.match(html, new RegExp(`<option value="${screenId}"`), `the binding page offers screen ${screenId}`);

  const form = formFields(html);
  form.set('screenId', screenId);
  form.set('bind', 'bind');
  const action = new URL(html.match(/<form method="post" action="([^"]+)"/)[1], pageUrl);
  const posted = await fetch(action, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: form.toString(),
  });
  const answer = await posted.text();
  assert.equal(posted.status, 200, `binding answered ${posted.status}: ${answer.slice(0, 300)}`);
  assert.match(answer, /id="bound"/, 'the binding page confirms the binding');
  return answer;
}

/** The device code as the binding view shows it: groups of three joined by "-". */
export function formatDeviceCode(code) {
  return code.length <= 6 ? code : `${code.slice(0, 3)}-${code.slice(3, 6)}-${code.slice(6)}`;
}
