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
