// Marks an element as the window's drag region: pressing the primary button on
// it moves the window. WebKitGTK knows no app-region style, so the shell is asked
// to start the move. Window buttons, form controls, links and anything inside a
// ".no-drag" element keep their clicks.
import { getCurrentWindow } from './bridge/core';

const exempt = '.no-drag, button, a, input, select, textarea, label, [role="button"]';

export function dragRegion(node: HTMLElement) {
  node.setAttribute('data-drag-region', '');
  function onMouseDown(event: MouseEvent) {
    if (event.button !== 0 || event.detail > 1) return;
    const target = event.target as Element | null;
    if (target?.closest(exempt)) return;
    getCurrentWindow()
      .startDragging()
      .catch((error) => console.warn('[dragRegion] startDragging failed', error));
  }
  node.addEventListener('mousedown', onMouseDown);
  return {
    destroy() {
      node.removeEventListener('mousedown', onMouseDown);
      node.removeAttribute('data-drag-region');
    },
  };
}
