// Whether the desktop showed a tray when the launcher served this page: the page server writes it
// into the page. Without one, "to the tray" minimizes, and the options say so in the close
// dialog's own words. A page served otherwise (the page tests' server) counts as having a tray.
export function trayHostShown(doc: Document = document): boolean {
  const meta = doc.querySelector<HTMLMetaElement>('meta[name="velkarune-tray-host"]');
  return meta?.content !== 'false';
}
