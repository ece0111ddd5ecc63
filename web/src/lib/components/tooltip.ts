// A tooltip of the page's own for an element whose label can change or which can go away under a
// still pointer (a Pause button that becomes Resume, a card that leaves with its download). The
// web view's native tooltip, from the title attribute, keeps the text it first showed and stays up
// after its element has gone until the pointer moves; this one follows the text it is given and
// goes with its element.
import type { Action } from 'svelte/action';

// The pause before the tooltip shows, as a desktop's tooltips wait for the pointer to rest.
export const tooltipDelayMs = 500;

export const tooltip: Action<HTMLElement, string> = (node, initial) => {
  let text = initial;
  let shown: HTMLDivElement | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;

  function hide() {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    shown?.remove();
    shown = undefined;
  }

  function show() {
    timer = undefined;
    if (!node.isConnected || !text) return;
    shown = document.createElement('div');
    shown.className = 'velkarune-tooltip';
    shown.setAttribute('role', 'tooltip');
    shown.textContent = text;
    Object.assign(shown.style, {
      position: 'fixed',
      zIndex: '10000',
      pointerEvents: 'none',
      padding: '4px 8px',
      borderRadius: '4px',
      background: 'rgba(10, 16, 26, 0.95)',
      color: '#e8e4e1',
      font: '12px/1.3 system-ui, sans-serif',
      whiteSpace: 'nowrap',
      boxShadow: '0 2px 8px rgba(0, 0, 0, 0.4)',
    });
    document.body.append(shown);
    // Below the element, kept inside the window.
    const box = node.getBoundingClientRect();
    const width = shown.offsetWidth;
    const left = Math.min(Math.max(4, box.left + box.width / 2 - width / 2), window.innerWidth - width - 4);
    let top = box.bottom + 6;
    if (top + shown.offsetHeight > window.innerHeight - 4) top = box.top - shown.offsetHeight - 6;
    shown.style.left = `${left}px`;
    shown.style.top = `${top}px`;
  }

  function schedule() {
    hide();
    timer = setTimeout(show, tooltipDelayMs);
  }

  node.addEventListener('pointerenter', schedule);
  node.addEventListener('pointerleave', hide);
  node.addEventListener('pointerdown', hide);
  node.addEventListener('focusout', hide);

  return {
    update(next: string) {
      text = next;
      if (shown) shown.textContent = next;
    },
    destroy() {
      hide();
      node.removeEventListener('pointerenter', schedule);
      node.removeEventListener('pointerleave', hide);
      node.removeEventListener('pointerdown', hide);
      node.removeEventListener('focusout', hide);
    },
  };
};
