// Page-wide: no context menu, no reload and no developer-tools shortcuts. Each
// page installs this once before it mounts its root component.

function isBlocked(event: KeyboardEvent): boolean {
  const ctrl = event.ctrlKey || event.metaKey; // the Super/Meta key counts as Ctrl
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (key === 'F5' || key === 'F12') return true;
  if (ctrl && (key === 'r' || key === 'u')) return true;
  return ctrl && event.shiftKey && (key === 'i' || key === 'j' || key === 'c');
}

export function blockReloadAndDevtoolsKeys(target: Window = window): void {
  target.addEventListener('contextmenu', (event) => event.preventDefault());
  target.addEventListener(
    'keydown',
    (event) => {
      if (!isBlocked(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    },
    { capture: true },
  );
}
