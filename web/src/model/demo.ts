// The built-in demonstration playlist played in an ordinary browser.
import { fill, texts, BRAND } from '../texts';

function svgDataUrl(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

function escapeXml(value: string): string {
  return value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

const slide1 = svgDataUrl(
  `<svg xmlns="http://www.w3.org/2000/svg" width="1920" height="1080" viewBox="0 0 1920 1080">` +
    `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="0">` +
    `<stop offset="0" stop-color="#07142b"/><stop offset="1" stop-color="#17659b"/></linearGradient></defs>` +
    `<rect width="1920" height="1080" fill="url(#g)"/>` +
    `<text x="110" y="490" fill="#eaf5ff" font-family="sans-serif" font-size="92" font-weight="700">${escapeXml(BRAND)}</text>` +
    `<text x="116" y="580" fill="#9fc9e8" font-family="sans-serif" font-size="32">` +
    `${escapeXml(fill(texts.demoSubtitle, { shell: texts.demoShellName }))}</text>` +
    `</svg>`,
);

const slide2 = svgDataUrl(
  `<svg xmlns="http://www.w3.org/2000/svg" width="1920" height="1080" viewBox="0 0 1920 1080">` +
    `<rect width="1920" height="1080" fill="#09101d"/>` +
    `<circle cx="1420" cy="330" r="360" fill="#123f5f"/>` +
    `<text x="120" y="490" fill="#ffffff" font-family="sans-serif" font-size="76" font-weight="700">${escapeXml(texts.demoSlide2Title)}</text>` +
    `<text x="126" y="570" fill="#6cb8ff" font-family="sans-serif" font-size="30">${escapeXml(texts.demoSlide2Line)}</text>` +
    `</svg>`,
);

export const demoPlaylist = {
  main: [
    { type: 2, url: slide1, showTime: 5000 },
    { type: 2, url: slide2, showTime: 5000 },
  ],
  marquee: {
    type: 5,
    text: texts.demoMarquee,
    showTime: 20000,
    hideTime: 1000,
    configs: JSON.stringify({ fontColor: '#ffffff', bgColor: '#0b2541', speed: 3, textSize: 24 }),
  },
  playConfig: {
    cfgImageFullScreen: 0,
    cfgVideoFullScreen: 0,
    cfgImageShowTime: 15000,
  },
} as const;
