// Stand-in page, embedded when the build has no front end: it shows that the
// page, the bridge and the backend are reachable.
const shell = window.__PLAYER_SHELL__;
document.getElementById('shell').textContent = shell ? 'bridge ready' : 'no bridge';
if (shell) {
  shell.invoke('load_config').then(
    (config) => { document.getElementById('device').textContent = `deviceId ${config.deviceId}`; },
    (error) => { document.getElementById('device').textContent = error.message; },
  );
}
