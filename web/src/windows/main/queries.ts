// The main page's query cache and its two queries.
import { QueryClient, createQuery } from '@tanstack/svelte-query';
import type { Locale } from '../../lib/bridge/commands';
import { fromStore } from 'svelte/store';
import { newsApi, realmsApi } from '../../lib/bridge/commands';
import { settingsStore } from '../../lib/stores/settings';

export interface NewsItem {
  id: number;
  title: string;
  description: string;
  content: string;
  date: number;
  image: string | null;
  hero_image: string | null;
  url: string;
}

export interface RealmStatus {
  id: number;
  players_online: number;
  [key: string]: unknown;
}

// The data comes over the bridge, not through the page's own network, so the web view's online
// flag must neither pause the queries nor hold them back (networkMode "always").
export function createMainQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 30_000,
        retry: 1,
        refetchOnWindowFocus: true,
        networkMode: 'always',
      },
    },
  });
}

export const newsStaleTime = 1_800_000;
export const realmsRefetchInterval = 120_000;

// The news column's item count, shared by its query and the start's prefetch.
export const newsCount = 6;

// The locale is part of the key: a change of language fetches (and caches) that language's news.
function newsOptions(locale: Locale, count: number) {
  return {
    queryKey: ['news', locale],
    queryFn: () => newsApi.getLatest(locale, count) as Promise<NewsItem[]>,
    staleTime: newsStaleTime,
  };
}

export function newsQuery(count: number) {
  const settings = fromStore(settingsStore);
  return createQuery(() => newsOptions(settings.current.locale, count));
}

// Fills the cache for the news column before the view that shows it exists, so the fetch runs
// beside the rest of the start instead of after it; the column's query then finds it in the cache.
// A prefetch does not retry unless told; this one keeps the column's single retry.
export function prefetchNews(client: QueryClient, locale: Locale, count = newsCount): Promise<void> {
  return client.prefetchQuery({ ...newsOptions(locale, count), retry: 1 });
}

export function realmsQuery() {
  return createQuery(() => ({
    queryKey: ['realms'],
    queryFn: () => realmsApi.getAll() as Promise<RealmStatus[]>,
    staleTime: 30_000,
    refetchInterval: realmsRefetchInterval,
  }));
}
