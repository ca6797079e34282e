// Every text the player shows, each in one place. "{name}" marks a value that
// `fill` puts in.

export const APP_TITLE = '澜岫桌面播放器';
export const BRAND = '澜岫';
export const THEME_COLOR = '#050914';

export const texts = {
  // Loading screen and status line
  statusInitial: '正在初始化 Windows 播放器',
  loadingHeading: '系统正在加载',
  statusReadingConfig: '正在读取本地配置，请稍候',
  statusCheckingEnvironment: '正在检查运行环境，请稍候',
  statusRegistering: '正在注册设备',
  statusWaitingForBinding: '正在等待绑定',
  statusBound: '绑定成功，正在获取节目',
  statusBindingFailed: '等待绑定：{error}',
  statusLoadingPlaylist: '正在加载节目单',

  // Error screen
  initFailed: '初始化失败',
  noProgram: '暂无节目',
  deviceNumber: '设备编号：{code}',
  retry: '重试',
  openConfig: '打开配置',
  localDemo: '本地演示',

  // Flow failures
  missingToken: '缺少设备令牌',
  reloadFailed: '节目重载失败：{error}',

  // Pre-cache
  cacheProgress: '{done}/{total}',
  cacheDone: '完成 {done}/{total}',
  cacheNothing: '无需缓存',
  cacheFallbackWarning: '缓存失败，回退远程播放',

  // Unbinding
  notBound: '当前设备尚未绑定',
  unbindDisabled: '当前屏幕不允许客户端解绑，请与管理员联系',
  demoCannotUnbind: '浏览器演示模式不支持解除绑定',
  unbindFailed: '解除绑定失败：{error}',
  demoCannotExit: '浏览器演示模式不支持退出程序',
  configSaved: '配置已保存，下次重载生效',

  // Playing viewport
  debug: 'DEBUG',

  // Media slots
  videoUnreadable: '视频资源无法解码或读取',
  imageFailed: '图片加载失败',
  hlsUnsupported: '当前 WebView 不支持 HLS/MSE',
  hlsFailed: 'HLS 播放失败：{details}',
  hlsFatal: 'HLS 致命错误：{details}',
  autoplayBlocked: '自动播放被系统阻止：{error}',

  // Compatibility view
  compatibilityHeading: '设备兼容性检测',
  compatibilityRetry: '重新检测',
  compatibilityContinue: '仍然运行',
  compatibilityCopy: '复制诊断信息',
  exitProgram: '退出程序',

  // Binding view
  bindingHeading: '绑定播放设备',
  bindingWaiting: '正在等待绑定…',

  // Diagnostics panel
  diagnosticsHeading: '播放器诊断',
  fieldApiHost: 'API 地址',
  fieldSocketIoHost: 'Socket.IO 地址',
  fieldCdnHost: 'CDN 地址',
  fieldChannelName: '渠道名称',
  saveConfig: '保存配置',
  reloadProgram: '重载节目',
  cacheLabel: '缓存',
  cacheIdle: '空闲',
  close: '×',

  // Context menu
  contextMenuName: '播放器控制菜单',
  closeMenu: '关闭菜单',
  unbind: '解除绑定',

  // Unbind dialog
  unbindQuestion: '确定要解除绑定吗？',
  unbindExplanation: '解除绑定后将停止播放，如需继续使用，需在管理端重新绑定当前设备。',
  cancel: '取消',
  unbindBusy: '正在解除绑定…',

  // Remote control
  unhandledRemoteCommand: '未处理的远程指令',

  // Demonstration playlist
  demoSubtitle: '{shell} Windows Player · 本地演示',
  demoShellName: 'WebKitGTK',
  demoSlide2Title: 'MP4 · HLS · WEB',
  demoSlide2Line: '双播放器预加载与无黑屏切换框架已启用',
  demoMarquee: '桌面播放器开发模式：按 Ctrl + , 打开诊断面板',
} as const;

export type TextKey = keyof typeof texts;

/** Puts values into a text's "{name}" placeholders. */
export function fill(template: string, values: Record<string, string | number>): string {
  return template.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}
