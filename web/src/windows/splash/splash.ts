import { mount } from 'svelte';
import '../../lib/styles/app.css';
import { blockReloadAndDevtoolsKeys } from '../../lib/blockKeys';
import SplashApp from './SplashApp.svelte';

// The page's stylesheets came as "print" sheets so as not to hold back the first frame in the
// HTML; they apply from here on, and the mount waits until each has arrived.
async function applyStylesheets(): Promise<void> {
  const sheets = [...document.querySelectorAll<HTMLLinkElement>('link[data-after-first-frame]')];
  await Promise.all(
    sheets.map((link) => {
      link.media = 'all';
      if (link.sheet) return undefined;
      // A sheet that failed still lets the page mount: unstyled, not stuck on its first frame.
      return new Promise((done) => {
        link.addEventListener('load', done, { once: true });
        link.addEventListener('error', done, { once: true });
      });
    }),
  );
}

blockReloadAndDevtoolsKeys();
void applyStylesheets().then(() => {
  const target = document.getElementById('app')!;
  target.replaceChildren(); // the static first frame goes in the same task as the mount: no frame between
  mount(SplashApp, { target });
});
