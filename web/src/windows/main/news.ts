// The open news item, and the decoding of the character references in titles and descriptions.
import { writable } from 'svelte/store';
import type { NewsItem } from './queries';

export const selectedNews = writable<NewsItem | null>(null);
export const openNews = (item: NewsItem) => selectedNews.set(item);
export const closeNews = () => selectedNews.set(null);

let decoder: HTMLTextAreaElement | undefined;

// A text area's value is the plain text of what it was given: references become their characters
// and no markup is interpreted.
export function decodeHtmlEntities(text: string | null | undefined): string {
  if (!text) return '';
  if (!text.includes('&')) return text;
  decoder ??= document.createElement('textarea');
  decoder.innerHTML = text;
  return decoder.value;
}

// Elements that could load a page, submit or redirect from inside a news body; the back end's
// clean-up drops them already, and the page does not rely on that alone.
const navigatingElements = 'script, iframe, frame, frameset, object, embed, form, base, meta, link, style, portal';

// The body's HTML with those elements removed, parsed in an inert template so nothing in it runs
// or loads while it is examined.
export function inertNewsBody(html: string | null | undefined): string {
  if (!html) return '';
  const template = document.createElement('template');
  template.innerHTML = html;
  template.content.querySelectorAll(navigatingElements).forEach((element) => element.remove());
  template.content.querySelectorAll('[target], [formaction]').forEach((element) => {
    element.removeAttribute('target');
    element.removeAttribute('formaction');
  });
  return template.innerHTML;
}

// The address of the link a click in a news body falls in, if any.
export function linkAddress(target: EventTarget | null): { link: Element; href: string | null } | null {
  const link = target instanceof Element ? target.closest('a, area') : null;
  if (!link) return null;
  return { link, href: link.getAttribute('href') ?? link.getAttribute('xlink:href') };
}
