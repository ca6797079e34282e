// Runs inside the player's page (PLAYER_TEST_SCRIPT) with the page's own
// rights. `SERVER` is prepended by the test. It asks the test server for
// steps and posts each step's result back.
(() => {
  'use strict';
  const shell = window.__PLAYER_SHELL__;
  const OVERLAY = 'rgb(18, 154, 92)';
  const PAGE = Math.random().toString(36).slice(2);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const post = (step, result) =>
    fetch(SERVER + '/result', { method: 'POST', body: JSON.stringify({ step, result }) });
  const outcome = (promise) =>
    promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, message: error.message, type: error.constructor.name }));
  let pendingDialog = null;
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

  const steps = {
    async config() {
      return shell.invoke('load_config');
    },

    async event() {
      const seen = [];
      const stopStatus = shell.listen('sync-status', (payload) => seen.push(['sync-status', payload]));
      const stopPlay = shell.listen('sync-play', (payload) => seen.push(['sync-play', payload]));
      await shell.invoke('test_emit', { name: 'sync-status', payload: { role: '主机', connected: 2, note: '同步"状态"\\' } });
      await shell.invoke('test_emit', { name: 'sync-play', payload: { programIndex: 3, startAt: 1700000000123 } });
      for (let i = 0; i < 100 && seen.length < 2; i++) await sleep(50);
      stopStatus();
      await shell.invoke('test_emit', { name: 'sync-status', payload: { after: 'unsubscribe' } });
      await sleep(500);
      stopPlay();
      return seen;
    },

    async reject(text) {
      const own = await outcome(shell.invoke('test_fail', { message: text }));
      let real = null;
      const config = await outcome(shell.invoke('load_config'));
      if (config.ok) real = await outcome(shell.invoke('save_config', { config: { ...config.value, orientation: 7 } }));
      return { own, real };
    },

    async bad() {
      return Promise.all([
        outcome(shell.invoke(42)),
        outcome(shell.invoke('')),
        outcome(shell.invoke('no_such_command')),
        outcome(shell.invoke('set_fullscreen', { fullscreen: 'yes' })),
        outcome(shell.invoke('set_fullscreen')),
        outcome(shell.invoke('exit_app', 'now')),
        outcome(shell.invoke('exit_app', { id: 1n })),
        outcome(shell.invoke('open_file_dialog', { title: 't', multiple: true, filters: [{ name: 'v', extensions: 'mp4' }] })),
      ]);
    },

    async csp() {
      const inline = document.createElement('script');
      inline.textContent = 'window.__inlineScriptRan = true;';
      document.head.appendChild(inline);
      let evalRan;
      try {
        evalRan = (0, eval)('1 + 1') === 2;
      } catch (error) {
        evalRan = false;
      }
      await sleep(100);
      return { inline: window.__inlineScriptRan === true, eval: evalRan };
    },

    async paint() {
      const cover = document.createElement('div');
      cover.id = '__test_cover';
      cover.style.cssText = `position:fixed;inset:0;z-index:2147483647;background:${OVERLAY}`;
      document.documentElement.appendChild(cover);
      await frames();
      await sleep(300);
      await frames();
      return { width: innerWidth, height: innerHeight };
    },

    async unpaint() {
      document.getElementById('__test_cover')?.remove();
      await frames();
      await sleep(300);
      return null;
    },

    async fullscreen() {
      return shell.invoke('is_fullscreen');
    },

    async windowed() {
      await shell.invoke('set_fullscreen', { fullscreen: false });
      await shell.invoke('set_decorations', { decorations: true });
      return shell.invoke('is_fullscreen');
    },

    async fullscreenAgain() {
      await shell.invoke('set_decorations', { decorations: false });
      await shell.invoke('set_fullscreen', { fullscreen: true });
      return shell.invoke('is_fullscreen');
    },

    async dialogOpen() {
      pendingDialog = outcome(shell.invoke('open_file_dialog', {
        title: '选择视频',
        multiple: true,
        filters: [{ name: '视频文件', extensions: ['mp4', 'm4v', 'mov'] }],
      }));
      // The dialog is open now; other calls must still be answered.
      return outcome(shell.invoke('is_fullscreen'));
    },

    async dialogResult() {
      return pendingDialog;
    },

    async iframe() {
      const frame = document.createElement('iframe');
      frame.src = SERVER + '/frame.html';
      frame.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:100px;border:0';
      const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
      document.body.appendChild(frame);
      await loaded;
      return { loaded: true };
    },

    async navigate() {
      location.href = SERVER + '/nav';
      await sleep(3000);
      return { href: location.href };
    },

    async newWindow() {
      const opened = window.open(SERVER + '/popup', '_blank');
      await sleep(1000);
      return { opened: opened !== null };
    },

    async restart() {
      shell.invoke('restart_app');
      return null;
    },

    async exit() {
      shell.invoke('exit_app');
      return null;
    },
  };

  const main = async () => {
    await post('loaded', { page: PAGE, href: location.href, shell: typeof shell, webkit: typeof window.webkit });
    for (;;) {
      let step;
      try {
        step = await (await fetch(SERVER + '/next?page=' + PAGE)).text();
      } catch (error) {
        await sleep(500);
        continue;
      }
      if (!step) continue;
      const space = step.indexOf(' ');
      const name = space < 0 ? step : step.slice(0, space);
      const argument = space < 0 ? '' : step.slice(space + 1);
      let result;
      try {
        result = await steps[name](argument && JSON.parse(argument));
      } catch (error) {
        result = { driverError: String(error && error.message) };
      }
      await post(name, result);
    }
  };
  main();
})();
