// How a page shows that something failed: the reason logged under the page's line, then an error
// toast. Each page words its own toasts; this is the one place they are logged and shown.
import { recordMessage } from './rejection';
import { toastStore } from './stores/toast';

export interface FailureReport {
  // Logged (console.error) with the reason; none: the failure is only shown.
  log?: string;
  // The toast's text, fixed or worded from the reason.
  text: string | ((reason: unknown) => string);
}

// `reason` is the rejection; a refusal the page decides itself has none.
export function toastFailure(report: FailureReport, reason?: unknown): void {
  if (report.log !== undefined) console.error(report.log, reason);
  toastStore.error(typeof report.text === 'string' ? report.text : report.text(reason));
}

// The wording most actions use: the error record's own message, else the page's text.
export const recordTextOr =
  (fallback: string) =>
  (reason: unknown): string =>
    recordMessage(reason) || fallback;
