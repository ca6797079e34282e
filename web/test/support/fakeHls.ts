// Stand-in for hls.js: records what the slot asks of it and lets a test
// raise its events.
type Handler = (event: string, data: unknown) => void;

export class FakeHls {
  static instances: FakeHls[] = [];
  static supported = true;
  static Events = { MANIFEST_PARSED: 'hlsManifestParsed', ERROR: 'hlsError' };
  static isSupported(): boolean {
    return FakeHls.supported;
  }

  readonly config: unknown;
  readonly calls: string[] = [];
  source = '';
  media: HTMLMediaElement | undefined;
  destroyed = false;
  private handlers = new Map<string, Handler[]>();

  constructor(config: unknown) {
    this.config = config;
    FakeHls.instances.push(this);
  }

  on(event: string, handler: Handler): void {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
  }
  loadSource(source: string): void {
    this.source = source;
  }
  attachMedia(media: HTMLMediaElement): void {
    this.media = media;
  }
  startLoad(): void {
    this.calls.push('startLoad');
  }
  stopLoad(): void {
    this.calls.push('stopLoad');
  }
  recoverMediaError(): void {
    this.calls.push('recoverMediaError');
  }
  destroy(): void {
    this.destroyed = true;
  }

  raise(event: string, data: unknown = {}): void {
    for (const handler of this.handlers.get(event) ?? []) handler(event, data);
  }
  manifestParsed(): void {
    this.raise(FakeHls.Events.MANIFEST_PARSED);
  }
  fatal(type: string, details: string): void {
    this.raise(FakeHls.Events.ERROR, { fatal: true, type, details });
  }

  static reset(): void {
    FakeHls.instances = [];
    FakeHls.supported = true;
  }
}
