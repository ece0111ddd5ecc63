// The launcher's real back end for the page tests: launcher-harness (the back end behind the
// headless shell) in a fresh home, one JSON request a line in, replies and events out. The page's
// calls that the stand-in does not answer itself go here, and the back end's events reach the page.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { createServer, type AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { Rejection } from './backend';

export const harnessPath = process.env.VELKARUNE_HARNESS;

export interface Harness {
  home: string;
  data: string;
  config: string;
  // Without a window the call is the test's own, which no window's list of commands bounds; with
  // one it is held to that window's list as its page's call (the pages' calls go so).
  call(cmd: string, args: Record<string, unknown>, window?: string): Promise<unknown>;
  onEvent(listener: (event: string, payload: unknown) => void): void;
  stop(): Promise<void>;
}

export async function startHarness(env: Record<string, string> = {}): Promise<Harness> {
  if (!harnessPath) throw new Error('VELKARUNE_HARNESS is not set: the page tests on the real back end need the launcher-harness binary');
  const root = await mkdtemp(join(tmpdir(), 'vk-harness-'));
  const home = join(root, 'home');
  const data = join(root, 'data');
  const config = join(root, 'config');
  const runtime = join(root, 'run');
  for (const dir of [home, data, config]) await mkdir(dir, { recursive: true });
  await mkdir(runtime, { recursive: true, mode: 0o700 });
  const child: ChildProcessWithoutNullStreams = spawn(harnessPath, [], {
    env: {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? '',
      HOME: home, XDG_DATA_HOME: data, XDG_CONFIG_HOME: config, XDG_RUNTIME_DIR: runtime,
      // Nothing reaches the outside: every service address is a closed local port.
      VELKARUNE_API_URL: 'http://127.0.0.1:9', VELKARUNE_GEO_URL: 'http://127.0.0.1:9', VELKARUNE_NEWS_BASE_URL: 'http://127.0.0.1:9',
      VELKARUNE_DIAGNOSTICS_PROBE_URL: 'http://127.0.0.1:9', VELKARUNE_UPDATER_ENDPOINT: '',
      ...env,
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const pending = new Map<number, { resolve(value: unknown): void; reject(reason: unknown): void }>();
  const listeners: ((event: string, payload: unknown) => void)[] = [];
  let nextId = 1;
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr = (stderr + chunk).slice(-20_000)));
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  createInterface({ input: child.stdout }).on('line', (line) => {
    let message: Record<string, unknown>;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (typeof message.id === 'number' && pending.has(message.id)) {
      const waiter = pending.get(message.id)!;
      pending.delete(message.id);
      if ('err' in message) waiter.reject(new Rejection(message.err));
      else waiter.resolve(message.ok ?? null);
    } else if (typeof message.event === 'string') {
      for (const listener of listeners) listener(message.event, message.payload);
    }
  });
  return {
    home, data, config,
    call(cmd, args, window) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        child.stdin.write(`${JSON.stringify(window === undefined ? { id, cmd, args } : { id, cmd, args, window })}\n`);
      });
    },
    onEvent: (listener) => listeners.push(listener),
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 20_000);
      await exited;
      clearTimeout(timer);
      for (const waiter of pending.values()) waiter.reject(new Error(`harness ended: ${stderr.slice(-2000)}`));
      await rm(root, { recursive: true, force: true });
    },
  };
}

// The two ways the back end's download agent cannot start: its program missing (on a port of its
// own, so no other launcher's agent is met first), or every port it tries held by someone else: the
// agent stand-in (VELKARUNE_FAKE_AGENT) in its "squat" mode, where a process that is not the agent
// listens on each port the launcher gives it, so the first port and each free one after it are
// taken. `port` is the first one, which the error names.
export async function heldAgentPort(): Promise<{ port: number; env: Record<string, string>; release(): Promise<void> }> {
  const squatter = process.env.VELKARUNE_FAKE_AGENT;
  if (!squatter) throw new Error('VELKARUNE_FAKE_AGENT is not set: it names the agent stand-in (CTest sets it)');
  const server = createServer((socket) => socket.destroy());
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address() as AddressInfo;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return {
    port,
    env: { VELKARUNE_AGENT_RPC_PORT: String(port), VELKARUNE_AGENT_PATH: squatter, VELKARUNE_FAKE_AGENT_MODE: 'squat' },
    release: async () => {},
  };
}

export async function missingAgent(): Promise<Record<string, string>> {
  const server = createServer();
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address() as AddressInfo;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return { VELKARUNE_AGENT_RPC_PORT: String(port), VELKARUNE_AGENT_PATH: '/nonexistent/velkarune-test/aria2c' };
}
