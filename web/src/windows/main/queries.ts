// The main page's query cache and its two queries.
import { QueryClient, createQuery } from '@tanstack/svelte-query';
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

// The locale is part of the key: a change of language fetches (and caches) that language's news.
export function newsQuery(count: number) {
  const settings = fromStore(settingsStore);
  return createQuery(() => {
    const locale = settings.current.locale;
    return {
      queryKey: ['news', locale],
      queryFn: () => newsApi.getLatest(locale, count) as Promise<NewsItem[]>,
      staleTime: newsStaleTime,
    };
  });
}

export function realmsQuery() {
  return createQuery(() => ({
    queryKey: ['realms'],
    queryFn: () => realmsApi.getAll() as Promise<RealmStatus[]>,
    staleTime: 30_000,
    refetchInterval: realmsRefetchInterval,
  }));
}
