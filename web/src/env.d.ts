/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_PLAYER_API_HOST?: string;
  readonly VITE_PLAYER_SOCKET_IO_HOST?: string;
  readonly VITE_PLAYER_CDN_HOST?: string;
  readonly VITE_PLAYER_BINDING_PAGE_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}

declare module '*.vue' {
  import type { DefineComponent } from 'vue';
  const component: DefineComponent<object, object, unknown>;
  export default component;
}
