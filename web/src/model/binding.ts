// What the binding screen shows: the address in the QR code and the device
// code in groups that are easy to type.

/** The binding page address with `channelName` and `deviceCode`, form-encoded (a space becomes "+"). */
export function bindingQrContent(bindingPageUrl: string, channelName: string, deviceCode: string): string {
  const url = new URL(bindingPageUrl);
  url.searchParams.set('channelName', channelName);
  url.searchParams.set('deviceCode', deviceCode);
  return url.toString();
}

/** ABCDEFGHJ → ABC-DEF-GHJ; codes of at most six characters stay as they are. */
export function formatDeviceCode(code: string): string {
  const chars = Array.from(code);
  if (chars.length <= 6) return code;
  return `${chars.slice(0, 3).join('')}-${chars.slice(3, 6).join('')}-${chars.slice(6).join('')}`;
}

/** How the QR image is drawn. */
export const QR_OPTIONS = {
  width: 360,
  margin: 1,
  errorCorrectionLevel: 'M',
  color: { dark: '#000000ff', light: '#ffffffff' },
} as const;
