// Fault knobs for tests: rules that make the public listener misbehave on chosen paths,
// and the "service down" switch.

const RULE_KEYS = new Set([
  'path', 'method', 'times', 'delayMs', 'status', 'drop', 'cutAfterBytes', 'contentLength', 'ignoreRange',
]);
export const DOWN_MODES = [false, 'error', 'refuse'];

export class FaultError extends Error {}

export class Faults {
  constructor() {
    this.rules = [];
    this.nextId = 1;
    this.down = false;
  }

  /** Validates a rule and adds it; returns the stored rule with its id. */
  add(input) {
    const rule = validateRule(input);
    rule.id = this.nextId++;
    rule.hits = 0;
    this.rules.push(rule);
    return rule;
  }

  remove(id) {
    const index = this.rules.findIndex((r) => r.id === id);
    if (index < 0) return false;
    this.rules.splice(index, 1);
    return true;
  }

  clear() {
    this.rules = [];
    this.down = false;
  }

  setDown(mode) {
    if (!DOWN_MODES.includes(mode)) {
      throw new FaultError('down must be false, "error" (every /mapi answer fails) or "refuse" (the listener refuses)');
    }
    this.down = mode;
  }

  /**
   * The first rule that applies to this request, counted as used; null when none does.
   * A rule with `times` disappears after that many requests.
   */
  take(method, pathname) {
    const rule = this.rules.find((r) => ruleMatches(r, method, pathname));
    if (!rule) return null;
    rule.hits += 1;
    if (rule.times !== undefined && rule.hits >= rule.times) this.remove(rule.id);
    return { ...rule };
  }

  snapshot() {
    return { down: this.down, rules: this.rules.map((r) => ({ ...r })) };
  }
}

function ruleMatches(rule, method, pathname) {
  if (rule.method && rule.method !== method) return false;
  if (rule.path.endsWith('*')) return pathname.startsWith(rule.path.slice(0, -1));
  return pathname === rule.path;
}

function validateRule(input) {
  if (input === null || typeof input !== 'object' || Array.isArray(input)) {
    throw new FaultError('a fault rule must be a JSON object');
  }
  for (const key of Object.keys(input)) {
    if (!RULE_KEYS.has(key)) throw new FaultError(`unknown fault field: ${key}`);
  }
  const rule = {};
  if (typeof input.path !== 'string' || !input.path.startsWith('/')) {
    throw new FaultError('path must start with "/" (end it with "*" to match every path below)');
  }
  rule.path = input.path;
  if (input.method !== undefined) {
    if (typeof input.method !== 'string' || !/^[A-Z]+$/.test(input.method)) {
      throw new FaultError('method must be an upper-case HTTP method');
    }
    rule.method = input.method;
  }
  const integer = (key, min, max) => {
    if (input[key] === undefined) return;
    if (!Number.isInteger(input[key]) || input[key] < min || input[key] > max) {
      throw new FaultError(`${key} must be an integer from ${min} to ${max}`);
    }
    rule[key] = input[key];
  };
  const flag = (key) => {
    if (input[key] === undefined) return;
    if (typeof input[key] !== 'boolean') throw new FaultError(`${key} must be true or false`);
    if (input[key]) rule[key] = true;
  };
  integer('times', 1, Number.MAX_SAFE_INTEGER);
  integer('delayMs', 0, 600000);
  integer('status', 100, 599);
  integer('cutAfterBytes', 0, Number.MAX_SAFE_INTEGER);
  integer('contentLength', 0, Number.MAX_SAFE_INTEGER);
  flag('drop');
  flag('ignoreRange');
  const effects = ['delayMs', 'status', 'drop', 'cutAfterBytes', 'contentLength', 'ignoreRange'];
  if (!effects.some((key) => rule[key] !== undefined)) {
    throw new FaultError(`a fault rule needs at least one of: ${effects.join(', ')}`);
  }
  return rule;
}
