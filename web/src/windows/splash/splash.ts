import { mount } from 'svelte';
import '../../lib/styles/app.css';
import { blockReloadAndDevtoolsKeys } from '../../lib/blockKeys';
import SplashApp from './SplashApp.svelte';

// The page's stylesheets wait in a template so as not to hold back the first frame in the HTML;
// they go into the head from here on, and the mount waits until each has arrived.
async function applyStylesheets(): Promise<void> {
  const template = document.querySelector<HTMLTemplateElement>('template[data-after-first-frame]');
  if (!template) return;
  const sheets = [...template.content.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')];
  const arrived = sheets.map(
    (link) =>
      // A sheet that failed still lets the page mount: unstyled, not stuck on its first frame.
      new Promise((done) => {
        link.addEventListener('load', done, { once: true });
        link.addEventListener('error', done, { once: true });
      }),
  );
  document.head.append(template.content);
  template.remove();
  await Promise.all(arrived);
}

blockReloadAndDevtoolsKeys();
void applyStylesheets().then(() => {
  const target = document.getElementById('app')!;
  target.replaceChildren(); // the static first frame goes in the same task as the mount: no frame between
  mount(SplashApp, { target });
});
