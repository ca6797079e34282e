// Parts of the player that have not landed yet. A test that needs one is
// skipped with the reason below; the entry goes away when the part lands.
export const pending = {
  qrCode: 'the binding view draws no QR code yet (web/src/components/BindingView.vue)',
  remoteChannel: 'the remote-control channel is not connected yet (web/src/remote/client.ts is a stub)',
  wallSync: 'the front end does not start the sync roles yet (web/src/composables/useSyncOrchestration.ts is a stub)',
  compatibilityRules: 'the compatibility checks are not evaluated yet (web/src/model/compatibility.ts passes every machine)',
};

/** The skip reason for a test that needs all of the named parts, or false. */
export function needs(...parts) {
  const missing = parts.map((part) => pending[part]).filter(Boolean);
  return missing.length ? missing.join('; ') : false;
}
