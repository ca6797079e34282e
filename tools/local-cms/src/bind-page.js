// The binding page that the player's QR code opens: it names the device and binds it
// to a screen with one button.
import { escapeHtml, HttpError, readBody, sendHtml } from './http.js';
import { normaliseDeviceCode } from './store.js';

const NEW_SCREEN = '__new__';

function formatCode(code) {
  return code.length <= 6 ? code : `${code.slice(0, 3)}-${code.slice(3, 6)}-${code.slice(6)}`;
}

function page(title, body) {
  return `<!doctype html>
<html lang="zh"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>${escapeHtml(title)}</title>
<style>
body{font-family:sans-serif;background:#0f1d33;color:#e8eef7;margin:0;display:flex;justify-content:center}
main{max-width:520px;width:100%;padding:32px 24px}
h1{font-size:24px}.code{font:700 28px monospace;letter-spacing:.12em;margin:12px 0}
dl{display:grid;grid-template-columns:auto 1fr;gap:6px 16px;color:#b7c4d8}dt{color:#7f93b0}
select,button{font-size:18px;padding:10px;border-radius:8px;border:0;width:100%;margin-top:12px}
button{background:#3be4a7;color:#08221a;font-weight:700}.note{color:#ffd27a}
</style></head><body><main>${body}</main></body></html>`;
}

export class BindPage {
  /** @param deps.store, deps.bindDevice(device, screenId|null, how) → screen, deps.limits */
  constructor(deps) {
    Object.assign(this, deps);
  }

  async handle(ctx) {
    const { req } = ctx;
    if (req.method === 'GET' || req.method === 'HEAD') return this.#show(ctx);
    if (req.method === 'POST') return this.#bind(ctx);
    ctx.res.setHeader('allow', 'GET, HEAD, POST');
    return sendHtml(ctx, 405, page('不支持的请求', '<h1>不支持的请求方法</h1>'));
  }

  #show(ctx) {
    const query = ctx.url.searchParams;
    const code = normaliseDeviceCode(query.get('deviceCode') ?? '');
    const channelName = query.get('channelName') ?? '';
    if (code === '') return sendHtml(ctx, 400, page('缺少设备码', '<h1>缺少设备码</h1><p>请扫描播放器屏幕上的二维码。</p>'));
    const device = this.store.findDevice(code);
    if (!device || device.deviceCode !== code) {
      return sendHtml(ctx, 404, page('未找到设备', `<h1>未找到设备</h1><p class="code">${escapeHtml(formatCode(code))}</p>
<p>请确认播放器已联网，并且屏幕上正显示这个设备码。</p>`));
    }
    const current = device.screenId ? this.store.screens.get(device.screenId) : null;
    const options = [...this.store.screens.values()]
      .map((s) => `<option value="${escapeHtml(s.id)}"${s.id === device.screenId ? ' selected' : ''}>${escapeHtml(s.name)} (${escapeHtml(s.id)})</option>`)
      .join('');
    const info = device.info ?? {};
    const body = `<h1>绑定播放设备</h1>
<div class="code" id="device-code">${escapeHtml(formatCode(device.deviceCode))}</div>
<dl>
<dt>频道</dt><dd>${escapeHtml(channelName || info.channelName || '')}</dd>
<dt>系统</dt><dd>${escapeHtml([info.osBrand, info.osModel, info.osVersion].filter(Boolean).join(' '))}</dd>
<dt>屏幕</dt><dd>${escapeHtml(info.screenWidth ?? '')} × ${escapeHtml(info.screenHeight ?? '')}</dd>
<dt>版本</dt><dd>${escapeHtml(info.clientVersion ?? '')}</dd>
</dl>
${current ? `<p class="note">已绑定到 ${escapeHtml(current.name)}；再次绑定会改为所选屏幕。</p>` : ''}
<form method="post" action="/bindByQrCode">
<input type="hidden" name="deviceCode" value="${escapeHtml(device.deviceCode)}">
<input type="hidden" name="channelName" value="${escapeHtml(channelName)}">
<select name="screenId" id="screen">${options}<option value="${NEW_SCREEN}"${options ? '' : ' selected'}>新建屏幕</option></select>
<button type="submit" id="bind" name="bind" value="bind">绑定</button>
</form>`;
    return sendHtml(ctx, 200, page('绑定播放设备', body));
  }

  async #bind(ctx) {
    let form;
    try {
      form = new URLSearchParams((await readBody(ctx.req, this.limits.maxFormBytes)).toString('utf8'));
    } catch (err) {
      if (err instanceof HttpError) return sendHtml(ctx, err.status, page('请求过大', '<h1>请求过大</h1>'));
      throw err;
    }
    const code = normaliseDeviceCode(form.get('deviceCode') ?? '');
    const device = code ? this.store.findDevice(code) : null;
    if (!device || device.deviceCode !== code) {
      return sendHtml(ctx, 404, page('未找到设备', '<h1>未找到设备</h1><p>设备码无效或设备尚未注册。</p>'));
    }
    const wanted = form.get('screenId') ?? NEW_SCREEN;
    const screenId = wanted === NEW_SCREEN || wanted === '' ? null : wanted;
    if (screenId !== null && !this.store.screens.has(screenId)) {
      return sendHtml(ctx, 404, page('未找到屏幕', '<h1>未找到屏幕</h1><p>所选屏幕不存在，请返回重新选择。</p>'));
    }
    const screen = this.bindDevice(device, screenId, { by: 'page', channelName: form.get('channelName') ?? '' });
    return sendHtml(ctx, 200, page('绑定成功', `<h1 id="bound">绑定成功</h1>
<p class="code">${escapeHtml(formatCode(device.deviceCode))}</p>
<p>已绑定到 ${escapeHtml(screen.name)}，播放器将在几秒内开始播放。</p>`));
  }
}
