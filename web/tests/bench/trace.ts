// Reads a chromium performance trace: the page's main-thread tasks, the script time inside each,
// and the frames the page produced.
import type { CDPSession, Page } from 'playwright-core';

export interface TraceEvent {
  name: string;
  cat: string;
  ph: string;
  ts: number;
  dur?: number;
  pid: number;
  tid: number;
  args?: Record<string, unknown>;
}

const categories = [
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'disabled-by-default-devtools.timeline.frame',
  'blink.user_timing',
  'v8.execute',
  'toplevel',
];

export async function startTrace(page: Page): Promise<CDPSession> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: categories }, transferMode: 'ReturnAsStream' });
  return cdp;
}

export async function stopTrace(cdp: CDPSession): Promise<TraceEvent[]> {
  const complete = new Promise<string>((resolve) => cdp.once('Tracing.tracingComplete', (event) => resolve(event.stream as string)));
  await cdp.send('Tracing.end');
  const handle = await complete;
  let text = '';
  for (;;) {
    const chunk = await cdp.send('IO.read', { handle });
    text += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString('utf8') : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send('IO.close', { handle });
  const parsed = JSON.parse(text) as { traceEvents?: TraceEvent[] } | TraceEvent[];
  return Array.isArray(parsed) ? parsed : (parsed.traceEvents ?? []);
}

// The renderer main thread of the page that wrote the marks.
export function mainThreadOf(events: TraceEvent[], markPrefix: string): { pid: number; tid: number } {
  const mark = events.find((event) => event.name.startsWith(markPrefix));
  if (!mark) throw new Error(`no trace event named ${markPrefix}*`);
  return { pid: mark.pid, tid: mark.tid };
}

const scriptEvents = new Set(['FunctionCall', 'EvaluateScript', 'v8.run', 'V8.Execute', 'RunMicrotasks', 'v8.callFunction', 'TimerFire', 'FireAnimationFrame', 'EventDispatch']);

const isTask = (event: TraceEvent) => event.ph === 'X' && (event.name === 'RunTask' || event.name === 'ThreadControllerImpl::RunTask');

export interface ScriptTime {
  // Wall time of the script inside the task (µs).
  wall: number;
  // The main thread's own running time in it (µs): what a loaded machine's descheduling leaves out.
  thread: number;
}

// The outermost script events of a task: a script event inside another counts once.
function outermost(events: TraceEvent[]): TraceEvent[] {
  const sorted = [...events].sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0));
  const kept: TraceEvent[] = [];
  let end = -Infinity;
  for (const event of sorted) {
    if (event.ts < end) continue;
    kept.push(event);
    end = event.ts + (event.dur ?? 0);
  }
  return kept;
}

// For each mark: the script time of the main-thread task that holds it.
export function scriptTimePerMark(events: TraceEvent[], markPrefix: string): ScriptTime[] {
  const { pid, tid } = mainThreadOf(events, markPrefix);
  const onThread = events.filter((event) => event.pid === pid && event.tid === tid);
  const tasks = onThread.filter(isTask);
  const scripts = onThread.filter((event) => event.ph === 'X' && scriptEvents.has(event.name) && event.dur !== undefined);
  return onThread
    .filter((event) => event.name.startsWith(markPrefix))
    .map((mark) => {
      const task = tasks.find((candidate) => candidate.ts <= mark.ts && mark.ts <= candidate.ts + (candidate.dur ?? 0));
      if (!task) return { wall: NaN, thread: NaN };
      const top = outermost(scripts.filter((event) => event.ts >= task.ts && event.ts + (event.dur ?? 0) <= task.ts + (task.dur ?? 0)));
      return {
        wall: top.reduce((sum, event) => sum + (event.dur ?? 0), 0),
        thread: top.reduce((sum, event) => sum + ((event as { tdur?: number }).tdur ?? event.dur ?? 0), 0),
      };
    });
}

export function frameTimes(events: TraceEvent[], pid: number): number[] {
  return events
    .filter((event) => event.pid === pid && event.name === 'DrawFrame')
    .map((event) => event.ts)
    .sort((a, b) => a - b);
}

// The lowest number of frames in any one-second window that starts at a frame.
export function lowestFramesPerSecond(times: number[]): number {
  if (times.length < 2) return 0;
  let lowest = Infinity;
  let end = 0;
  for (let start = 0; start < times.length; start++) {
    if (times[start] + 1_000_000 > times[times.length - 1]) break;
    while (end < times.length && times[end] < times[start] + 1_000_000) end++;
    lowest = Math.min(lowest, end - start);
  }
  return lowest === Infinity ? times.length : lowest;
}

export function percentile(values: number[], fraction: number): number {
  const sorted = values.filter((v) => !Number.isNaN(v)).sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * fraction))];
}

export const median = (values: number[]) => percentile(values, 0.5);
