// Moves an element to the end of the body, or into a given element or the one a
// selector finds; used so that dialogs lie above every other layer.
export type PortalTarget = HTMLElement | string | undefined | null;

function resolveTarget(target: PortalTarget): HTMLElement {
  if (target === undefined || target === null) return document.body;
  if (typeof target !== 'string') return target;
  const found = document.querySelector<HTMLElement>(target);
  if (!found) throw new Error(`portal: target "${target}" not found`);
  return found;
}

export function portal(node: HTMLElement, target?: PortalTarget) {
  resolveTarget(target).appendChild(node);
  return {
    update(next: PortalTarget) {
      resolveTarget(next).appendChild(node);
    },
    destroy() {
      node.remove();
    },
  };
}
