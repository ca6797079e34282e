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
  compatibilityBusyLine: '正在检查操作系统、播放能力和网络环境…',
  compatibilityBlockingLine: '发现 {n} 项不兼容问题，处理后才能运行。',
  compatibilityWarningLine: '检测完成，可以运行，但有 {n} 项需要注意。',
  compatibilityPassedLine: '检测完成，当前设备满足运行要求。',
  badgeFailed: '检测失败',
  badgeIncompatible: '不兼容',
  badgeWarnings: '有警告',
  badgePassed: '已通过',
  levelBlocking: '阻止运行',
  levelWarning: '需要注意',
  levelPass: '正常',
  iconBlocking: '×',
  iconWarning: '!',
  iconPass: '✓',
  resolutionPrefix: '处理建议：{resolution}',
  compatibilityPlaceholder: '正在读取设备信息',
  compatibilityPlaceholderNote: '首次检测通常需要几秒钟',
  chipRuntime: '{runtime} {version}',
  noDiagnostics: '尚未生成诊断信息',
  diagnosticsCopied: '诊断信息已复制，不包含设备 Token',
  copyFailed: '复制失败',

  // Binding view
  bindingHeading: '绑定播放设备',
  bindingWaiting: '正在等待绑定…',
  bindingIntro: '使用管理端扫码，将此 Windows 播放器绑定到屏幕。',
  bindingQrAlt: '设备绑定二维码',
  bindingFooter: '桌面客户端 {version}',

  // Diagnostics panel
  diagnosticsHeading: '播放器诊断',
  diagnosticsSubtitle: '配置与媒体兼容检查',
  fieldApiHost: 'API 地址',
  fieldSocketIoHost: 'Socket.IO 地址',
  fieldCdnHost: 'CDN 地址',
  fieldChannelName: '渠道名称',
  saveConfig: '保存配置',
  reloadProgram: '重载节目',
  statusSocket: 'Socket.IO',
  socketConnected: '已连接',
  socketDisconnected: '未连接',
  statusSyncRole: '联屏角色',
  statusSyncDevices: '联屏设备',
  syncDevices: '{connected}/{expectedSlaves}',
  cacheLabel: '缓存',
  cacheIdle: '空闲',
  serviceSection: '服务配置',
  scanSection: 'MP4 样本扫描',
  scanNote: '扫描容器中的编解码标识；最终兼容性仍以目标 Windows 设备实播为准。',
  scanChoose: '选择媒体文件',
  scanFilterName: '视频文件',
  scanColumnFile: '文件',
  scanColumnVideo: '视频',
  scanColumnAudio: '音频',
  scanColumnResult: '结果',
  scanSupported: '建议支持',
  scanNeedsTest: '需实测',
  close: '×',

  // Context menu
  contextMenuName: '播放器控制菜单',
  contextMenuTitle: '播放器控制',
  closeMenu: '关闭菜单',
  moreFunctions: '更多功能',
  moreFunctionsLine: '模式切换与设备管理',
  modeSwitch: '模式切换',
  toWindowMode: '切换到窗口模式',
  toFullscreenMode: '切换到全屏模式',
  unbind: '解除绑定',
  unbindForbiddenLine: '管理端已禁止解除绑定',
  unbindLine: '解除当前屏幕绑定',
  exitLine: '停止播放并关闭客户端',
  windowModeFailed: '切换窗口模式失败：{error}',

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

/** Labels, details and resolutions of the machine checks. */
export const checkTexts = {
  windowsLabel: 'Windows 操作系统',
  linuxLabel: 'Linux 操作系统',
  osNotWindows: '检测到 {osName} {osVersion}',
  osNotWindowsResolution: '请使用 Windows 10/11 x64 设备。',
  osTooOld: '系统 Build {n} 低于最低要求 {minimum}',
  osTooOldResolution: '请升级到 Windows 10 1709 或更高版本，建议使用 Windows 10 22H2/IoT LTSC 或 Windows 11。',
  osUnvalidated: 'Windows Build {n} 未列入正式验证范围',
  osUnknownBuild: '无法识别系统 Build：{osVersion}',
  osUnvalidatedResolution: '建议使用 Windows 10 22H2、Windows 10 IoT Enterprise LTSC 2019/2021 或 Windows 11。',
  osWindowsPass: '{osName} {osVersion}（Build {n}）',
  osLinuxPass: '{osName} {osVersion}（{osBuild}）',

  architectureLabel: '处理器架构',
  architectureArm: '{architecture}，当前程序将通过 x64 兼容层运行',
  architectureArmResolution: '建议后续部署原生 ARM64 构建，或使用 Windows x64 设备。',
  architecturePass: '{architecture} · {cpuCount} 个逻辑处理器',
  architectureUnsupported: '当前构建不支持 {architecture}',
  architectureUnsupportedResolution: '请使用 Windows x64 设备。',

  sse3Label: 'CPU 指令集',
  sse3Missing: '处理器不支持 SSE3',
  sse3MissingResolution: '请更换支持 SSE3 的 x64 设备。',
  sse3Pass: '支持 SSE3',
  sse3NotNeeded: '当前架构无需检测 SSE3',

  webview2Label: 'WebView2 Runtime',
  webkitgtkLabel: 'WebKitGTK 运行库',
  runtimeInvalid: '未检测到有效版本：{webviewVersion}',
  runtimeTooOld: '当前版本 {webviewVersion}，最低要求 {minimum}',
  webview2Resolution: '请运行澜岫安装包，或安装最新 Microsoft Edge WebView2 Runtime。',
  webkitgtkResolution: '请安装或更新 WebKitGTK 运行库（libwebkit2gtk-4.1）。',

  storageLabel: '本地存储权限',
  storageState: '配置目录：{config}；缓存目录：{cache}',
  writable: '可写',
  notWritable: '不可写',
  storageResolution: '请检查当前 Windows 用户对 AppData 目录的写入权限。',
  storagePass: '配置和缓存目录均可写',

  memoryLabel: '系统内存',
  memoryLow: '总内存 {total}，低于建议的 4 GB',
  memoryLowResolution: '减少同时播放区域，或升级到至少 4 GB 内存。',
  memoryPass: '{total}（可用 {available}）',

  diskLabel: '缓存磁盘空间',
  diskUnknown: '未能读取缓存磁盘的可用空间',
  diskUnknownResolution: '请确认系统磁盘至少保留媒体缓存上限之外的 512 MB 空间。',
  diskLow: '可用 {available}，建议至少 {need}',
  diskLowResolution: '清理磁盘空间，或在配置中调低媒体缓存上限。',
  diskPass: '可用 {available}',

  mp4Label: 'MP4 播放能力',
  mp4Pass: '支持 H.264 + AAC',
  mp4Missing: 'WebView2 未报告 H.264 + AAC 支持',
  mp4MissingResolution: '请更新 Windows、显卡驱动和 WebView2 Runtime。',

  hlsLabel: 'HLS 直播能力',
  hlsPass: '支持 HLS.js 与 Media Source Extensions',
  hlsMissing: '当前 WebView2 不支持 HLS 所需的 MSE/基础编解码器',
  hlsMissingResolution: '请更新 WebView2 Runtime；仍不支持时需更换设备。',

  websocketLabel: '远程控制能力',
  websocketPass: '支持 WebSocket',
  websocketMissing: '当前运行环境不支持 WebSocket',
  websocketMissingResolution: '请更新 WebView2 Runtime。',

  displayLabel: '屏幕环境',
  displayDetail: '{screenWidth} × {screenHeight}，缩放 {devicePixelRatio}',
  displaySmallResolution: '建议使用短边至少 720 像素的显示屏。',

  networkLabels: ['业务接口', '远程控制', '媒体 CDN'],
  networkOtherLabel: '网络服务',
  networkPass: '{detail} · {latencyMs} ms',
  networkFailed: '{url}：{detail}',
  networkResolution: '检查网络、DNS、防火墙和代理配置，然后重试。',

  bytesUnknown: '未知',
  gigabytes: '{value} GB',
  megabytes: '{value} MB',
} as const;
