// Parts of the player that have not landed yet. A test that needs one is
// skipped with the reason below; the entry goes away when the part lands.
export const pending = {};

/** The skip reason for a test that needs all of the named parts, or false. */
export function needs(...parts) {
  const missing = parts.map((part) => pending[part]).filter(Boolean);
  return missing.length ? missing.join('; ') : false;
}

/**
 * Faults of the player that a test shows and cannot get around. The test
 * still runs and reports, marked as a known failure, until the fault is fixed.
 */
export const knownFaults = {
  blackDipAtSwitch:
    'a switch to an item not shown before can pass through a nearly black frame (the incoming slot fades in over black instead of over the outgoing item)',
};

/** The todo note for a test that a known fault makes fail, or false. */
export function knownFault(name) {
  return knownFaults[name] ? `known fault: ${knownFaults[name]}` : false;
}
