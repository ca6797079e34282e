// The device API under /mapi: form POSTs answered with the JSON envelope
// { code, msg, params }, code 1 meaning success.
import { encryptPlaylist, tokenId } from './crypto.js';
import { HttpError, leadingFaults, readBody, sendJson } from './http.js';

const REGISTRATION_FIELDS = [
  'appName', 'deviceId', 'appstore', 'channelCode', 'channelName', 'clientType', 'clientVersion',
  'osBrand', 'osModel', 'osVersion', 'osApiVersion', 'screenWidth', 'screenHeight',
];
const MAX_FIELD_LENGTH = 1024;

export const TEXTS = Object.freeze({
  missingDeviceId: '缺少参数 deviceId',
  deviceNotRegistered: '设备未注册或设备码不匹配',
  badToken: '设备令牌无效，请重新绑定',
  unbindDisabled: '当前屏幕不允许客户端解绑，请与管理员联系',
  badResolution: '分辨率参数无效',
  badHost: '主机地址无效',
  fieldTooLong: '参数过长',
  notFound: '接口不存在',
  methodNotAllowed: '请使用 POST 提交表单',
  notForm: '请求须为 application/x-www-form-urlencoded 表单',
  unavailable: '服务暂不可用',
});

const ok = (params) => (params === undefined ? { code: 1, msg: 'success' } : { code: 1, msg: 'success', params });
const fail = (msg) => ({ code: 0, msg });

export class DeviceApi {
  /**
   * @param deps.store       devices and screens
   * @param deps.events      the event log
   * @param deps.cipher      { key, iv } of the playlist cipher
   * @param deps.playlistFor screen → playlist JSON value
   * @param deps.onUnbound   device → void, called after a player unbinds itself
   * @param deps.faults      the fault switches (for "down")
   */
  constructor(deps) {
    Object.assign(this, deps);
    this.routes = {
      '/client/initV2': this.#register,
      '/client/checkQrCodeBindState': this.#checkBindState,
      '/client/login': this.#login,
      '/client/unbindByToken': this.#unbind,
      '/client/getScreenProgramsEncrypt': this.#programs,
      '/client/getScreenInfoFromClient': this.#screenInfo,
      '/client/updateResolution': this.#updateResolution,
      '/syncplay/updateHost': this.#updateHost,
      '/syncplay/getMasterHost': this.#getMasterHost,
    };
  }

  async handle(ctx, subpath) {
    if (!(await leadingFaults(ctx))) return;
    if (this.faults.down === 'error') return sendJson(ctx, 503, { code: 503, msg: TEXTS.unavailable });
    const route = Object.hasOwn(this.routes, subpath) ? this.routes[subpath] : null;
    if (!route) return sendJson(ctx, 404, { code: 404, msg: TEXTS.notFound });
    if (ctx.req.method !== 'POST') {
      return sendJson(ctx, 405, { code: 405, msg: TEXTS.methodNotAllowed }, { allow: 'POST' });
    }
    const type = String(ctx.req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
    if (type !== '' && type !== 'application/x-www-form-urlencoded') {
      return sendJson(ctx, 415, { code: 415, msg: TEXTS.notForm });
    }
    let form;
    try {
      form = new URLSearchParams((await readBody(ctx.req, this.limits.maxFormBytes)).toString('utf8'));
    } catch (err) {
      if (err instanceof HttpError) return sendJson(ctx, err.status, { code: err.status, msg: err.message });
      throw err;
    }
    for (const value of form.values()) {
      if (value.length > MAX_FIELD_LENGTH) return sendJson(ctx, 200, fail(TEXTS.fieldTooLong));
    }
    const field = (name) => form.get(name) ?? '';
    return sendJson(ctx, 200, route.call(this, field, subpath));
  }

  /** The bound device of a token; records a refusal and returns null otherwise. */
  #authorised(token, path) {
    const device = this.store.deviceByToken(token);
    if (!device) {
      this.events.append({ type: 'auth.refused', path, tokenId: token ? tokenId(token) : null });
      return null;
    }
    this.store.touch(device);
    return device;
  }

  #encryptedPlaylist(screen) {
    return encryptPlaylist(this.playlistFor(screen), this.cipher);
  }

  #register(field) {
    const deviceId = field('deviceId').trim();
    if (deviceId === '') return fail(TEXTS.missingDeviceId);
    const info = Object.fromEntries(REGISTRATION_FIELDS.filter((n) => n !== 'deviceId').map((n) => [n, field(n)]));
    const { device, created } = this.store.registerDevice(deviceId, info);
    const params = { deviceUniqueId: device.deviceCode };
    const event = { type: 'device.register', deviceId, deviceCode: device.deviceCode, created, bound: false, info };
    if (device.screenId) {
      const screen = this.store.requireScreen(device.screenId);
      const token = this.store.issueToken(device);
      params.authToken = token;
      params.programs = this.#encryptedPlaylist(screen);
      params.unbindDisable = screen.unbindDisable;
      Object.assign(event, { bound: true, screenId: screen.id, tokenId: tokenId(token) });
    } else {
      params.unbindDisable = false;
    }
    this.events.append(event);
    return ok(params);
  }

  #checkBindState(field) {
    const device = this.store.findDevice(field('deviceId'));
    const code = field('deviceCode').trim().toUpperCase();
    // The code alone must not yield another device's token: both have to belong together.
    if (!device || code === '' || device.deviceCode !== code) {
      this.events.append({ type: 'device.bindState', deviceId: field('deviceId'), deviceCode: code, known: false });
      return fail(TEXTS.deviceNotRegistered);
    }
    this.store.touch(device);
    if (!device.screenId) {
      this.events.append({ type: 'device.bindState', deviceId: device.deviceId, deviceCode: code, known: true, bound: false });
      return ok('');
    }
    const token = this.store.issueToken(device);
    this.events.append({
      type: 'device.bindState', deviceId: device.deviceId, deviceCode: code, known: true, bound: true,
      screenId: device.screenId, tokenId: tokenId(token),
    });
    return ok(token);
  }

  #login(field, path) {
    const token = field('authToken');
    const device = this.#authorised(token, path);
    const details = { loginMode: field('loginMode'), channelName: field('channelName'), clientVersion: field('clientVersion') };
    if (!device) {
      this.events.append({ type: 'device.login', ok: false, tokenId: token ? tokenId(token) : null, ...details });
      return fail(TEXTS.badToken);
    }
    const screen = this.store.requireScreen(device.screenId);
    this.events.append({
      type: 'device.login', ok: true, deviceId: device.deviceId, deviceCode: device.deviceCode,
      screenId: screen.id, tokenId: tokenId(token), ...details,
    });
    return ok({ screenId: screen.id, screenName: screen.name });
  }

  #unbind(field, path) {
    const device = this.#authorised(field('authToken'), path);
    if (!device) return fail(TEXTS.badToken);
    const screen = this.store.requireScreen(device.screenId);
    if (screen.unbindDisable) {
      this.events.append({ type: 'device.unbind', by: 'player', ok: false, deviceId: device.deviceId, screenId: screen.id });
      return fail(TEXTS.unbindDisabled);
    }
    this.store.unbind(device);
    this.events.append({
      type: 'device.unbind', by: 'player', ok: true, deviceId: device.deviceId, deviceCode: device.deviceCode, screenId: screen.id,
    });
    this.onUnbound(device);
    return ok();
  }

  #programs(field, path) {
    const token = field('authToken');
    const device = this.#authorised(token, path);
    if (!device) return fail(TEXTS.badToken);
    const screen = this.store.requireScreen(device.screenId);
    const programs = this.#encryptedPlaylist(screen);
    this.events.append({
      type: 'playlist.fetch', deviceId: device.deviceId, screenId: screen.id, tokenId: tokenId(token),
      hwCodeMatches: field('hwCode') === token, encryptedLength: programs.length,
    });
    return ok(programs);
  }

  #screenInfo(field, path) {
    const device = this.#authorised(field('authToken'), path);
    if (!device) return fail(TEXTS.badToken);
    const screen = this.store.requireScreen(device.screenId);
    this.events.append({ type: 'screen.info', deviceId: device.deviceId, screenId: screen.id, playDirection: screen.playDirection });
    const params = { screenId: screen.id, screenName: screen.name, unbindDisable: screen.unbindDisable };
    if (screen.playDirection !== null) params.playDirection = screen.playDirection;
    return ok(params);
  }

  #updateResolution(field, path) {
    const device = this.#authorised(field('authToken'), path);
    if (!device) return fail(TEXTS.badToken);
    const width = decimal(field('width'));
    const height = decimal(field('height'));
    if (width === null || height === null) return fail(TEXTS.badResolution);
    this.store.setResolution(device, width, height);
    this.events.append({ type: 'screen.resolution', deviceId: device.deviceId, screenId: device.screenId, width, height });
    return ok();
  }

  #updateHost(field, path) {
    const device = this.#authorised(field('authToken'), path);
    if (!device) return fail(TEXTS.badToken);
    const host = field('host');
    if (host.length > 256) return fail(TEXTS.badHost);
    const wall = this.store.wallKeyOf(this.store.requireScreen(device.screenId));
    this.store.setMasterHost(wall, host, device.deviceId);
    this.events.append({ type: 'sync.updateHost', deviceId: device.deviceId, screenId: device.screenId, wall, host });
    return ok();
  }

  #getMasterHost(field, path) {
    const device = this.#authorised(field('authToken'), path);
    if (!device) return fail(TEXTS.badToken);
    const wall = this.store.wallKeyOf(this.store.requireScreen(device.screenId));
    const host = this.store.masterHost(wall) ?? '';
    this.events.append({ type: 'sync.getMasterHost', deviceId: device.deviceId, screenId: device.screenId, wall, host });
    return ok({ host });
  }
}

/** An unsigned 32-bit decimal number, or null. */
function decimal(text) {
  if (!/^\d{1,10}$/.test(text)) return null;
  const n = Number(text);
  return n <= 0xffffffff ? n : null;
}
