// Addresses fixed when the front end is built. They match the backend's own
// build settings and can be replaced at build time through the environment
// variables below (e.g. VITE_PLAYER_API_HOST=https://cms.local/mapi npm run build).

function setting(value: string | undefined, fallback: string): string {
  return value !== undefined && value.trim() !== '' ? value.trim() : fallback;
}

const env = import.meta.env;

export const buildSettings = {
  apiHost: setting(env.VITE_PLAYER_API_HOST, 'https://www.orvane.example/mapi'),
  socketIoHost: setting(env.VITE_PLAYER_SOCKET_IO_HOST, 'http://www.orvane.example:8387'),
  cdnHost: setting(env.VITE_PLAYER_CDN_HOST, 'http://cdn.orvane.example/'),
  bindingPageUrl: setting(env.VITE_PLAYER_BINDING_PAGE_URL, 'https://www.orvane.example/bindByQrCode'),
  channelName: 'ORVANE',
  clientVersion: '0.1.0',
} as const;
