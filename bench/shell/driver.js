// Measurement driver inside the player's page (PLAYER_TEST_SCRIPT); `SERVER`
// is prepended by measure.py.
(() => {
  'use strict';
  const shell = window.__PLAYER_SHELL__;
  const PAGE = Math.random().toString(36).slice(2);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const post = (step, result) =>
    fetch(SERVER + '/result', { method: 'POST', body: JSON.stringify({ step, result }) });

  const steps = {
    async play(url) {
      const video = document.createElement('video');
      video.id = '__bench_video';
      video.src = url;
      video.loop = true;
      video.autoplay = true;
      video.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;z-index:2147483647;background:#000';
      document.documentElement.appendChild(video);
      for (let i = 0; i < 1800 && !(video.currentTime > 1); i++) await sleep(50);
      return { playing: video.currentTime > 1, muted: video.muted, error: video.error && video.error.message };
    },
    async marquee() {
      const style = document.createElement('style');
      style.textContent = '@keyframes __bench_scroll { from { transform: translateX(100vw); } to { transform: translateX(-100%); } }';
      document.head.appendChild(style);
      const bar = document.createElement('div');
      bar.style.cssText = 'position:fixed;left:0;right:0;bottom:0;height:80px;z-index:2147483647;overflow:hidden;' +
        'background:rgba(0,0,0,0.6);color:#fff;font-size:48px;line-height:80px;white-space:nowrap';
      const text = document.createElement('div');
      text.textContent = '欢迎光临 澜岫数字标牌 今日特价 新品上市 '.repeat(4);
      text.style.cssText = 'display:inline-block;animation:__bench_scroll 20s linear infinite';
      bar.appendChild(text);
      document.documentElement.appendChild(bar);
      return null;
    },
    async quality() {
      const video = document.getElementById('__bench_video');
      const q = video.getVideoPlaybackQuality();
      return { currentTime: video.currentTime, total: q.totalVideoFrames, dropped: q.droppedVideoFrames, paused: video.paused };
    },
    async exit() {
      shell.invoke('exit_app');
      return null;
    },
  };

  const main = async () => {
    if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r, { once: true }));
    await sleep(0);
    const nav = performance.getEntriesByType('navigation')[0];
    await post('loaded', { page: PAGE, loadEventAt: performance.timeOrigin + nav.loadEventStart, navigationStartAt: performance.timeOrigin });
    for (;;) {
      let step;
      try {
        step = await (await fetch(SERVER + '/next?page=' + PAGE)).text();
      } catch {
        await sleep(500);
        continue;
      }
      if (!step) continue;
      const space = step.indexOf(' ');
      const name = space < 0 ? step : step.slice(0, space);
      const argument = space < 0 ? '' : step.slice(space + 1);
      let result;
      try {
        result = await steps[name](argument);
      } catch (error) {
        result = { driverError: String(error && error.message) };
      }
      await post(name, result);
    }
  };
  main();
})();
