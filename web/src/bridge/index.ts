export * from './shell';
export * from './commands';
export type * from './types';
