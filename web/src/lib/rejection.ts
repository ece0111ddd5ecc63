// What a page reads from a rejected call. The launcher's commands reject with an error record
// ({kind, message, ...}); the bridge and the updater may reject with a plain text or an Error.

// The message a record carries (an Error counts); undefined for anything else, a plain text too.
export function recordMessage(reason: unknown): string | undefined {
  if (reason !== null && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    return (reason as { message: string }).message;
  }
  return undefined;
}

// The message of a rejection: a plain text as it is, else the record's message; '' when it has none.
export function rejectionMessage(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  return recordMessage(reason) ?? '';
}

// A rejection as a line to show: the record's message, else the value as text (never
// "[object Object]" for a record that carries a message).
export function rejectionText(reason: unknown): string {
  return recordMessage(reason) ?? String(reason);
}
