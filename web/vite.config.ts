import { defineConfig, type Plugin } from 'vite';
import vue from '@vitejs/plugin-vue';
import { APP_TITLE, THEME_COLOR } from './src/texts';

// The page's title and theme colour come from the same constants the app uses.
function pageIdentity(): Plugin {
  return {
    name: 'player-page-identity',
    transformIndexHtml(html) {
      return html.replaceAll('%PLAYER_TITLE%', APP_TITLE).replaceAll('%PLAYER_THEME_COLOR%', THEME_COLOR);
    },
  };
}

export default defineConfig({
  // The shell serves the built files from app://player/, so every address is relative.
  base: './',
  plugins: [vue(), pageIdentity()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // The shell's policy allows scripts from the page's own origin only.
    assetsInlineLimit: 0,
    target: 'es2020',
    chunkSizeWarningLimit: 800,
  },
});
