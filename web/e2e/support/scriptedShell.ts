// A shell bridge put into the page before it loads. Each command answers with
// a given value or failure, or waits until the test releases it; every call is
// recorded with its arguments. It lives only in the test browser.
import type { Page } from 'playwright-core';

export type Answer = { value: unknown } | { error: string } | { pending: true };

export interface RecordedCall {
  name: string;
  args: Record<string, unknown>;
}

export async function installScriptedShell(page: Page, answers: Record<string, Answer>): Promise<void> {
  await page.addInitScript((table: Record<string, Answer>) => {
    type Waiter = { resolve: (value: unknown) => void; reject: (error: Error) => void };
    const calls: { name: string; args: Record<string, unknown> }[] = [];
    const waiting: Record<string, Waiter[]> = {};
    const scope = window as unknown as Record<string, unknown>;
    scope.__shellCalls = calls;
    scope.__releaseShell = (name: string, value: unknown, error?: string) => {
      const waiter = waiting[name]?.shift();
      if (!waiter) return false;
      if (error !== undefined) waiter.reject(new Error(error));
      else waiter.resolve(value);
      return true;
    };
    scope.__PLAYER_SHELL__ = {
      invoke(name: string, args?: Record<string, unknown>) {
        calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
        const answer = table[name];
        if (!answer) return Promise.reject(new Error(`unknown command ${name}`));
        if ('error' in answer) return Promise.reject(new Error(answer.error));
        if ('pending' in answer) {
          return new Promise((resolve, reject) => {
            (waiting[name] ??= []).push({ resolve, reject });
          });
        }
        return Promise.resolve(JSON.parse(JSON.stringify(answer.value)));
      },
      listen() {
        return () => {};
      },
    };
  }, answers);
}

export function shellCalls(page: Page): Promise<RecordedCall[]> {
  return page.evaluate(() => (window as unknown as { __shellCalls: RecordedCall[] }).__shellCalls);
}

/** Answers the oldest waiting call of `name`. */
export function releaseShell(page: Page, name: string, value: unknown = null): Promise<boolean> {
  return page.evaluate(
    ([command, answer]) => (window as unknown as { __releaseShell(n: string, v: unknown): boolean }).__releaseShell(command as string, answer),
    [name, value] as const,
  );
}
