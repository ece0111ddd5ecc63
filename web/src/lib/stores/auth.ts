// The signed-in session as the pages see it: the login page signs in and creates accounts with it,
// the main page refreshes it at start and signs out through it.
import { derived, writable, type Readable } from 'svelte/store';
import { authApi, type Session } from '../bridge/commands';

export interface AuthState {
  session: Session | null;
  loading: boolean;
}

export interface AuthStore extends Readable<AuthState> {
  login(email: string, password: string, authCode: string, remember: boolean, turnstileToken: string): Promise<Session>;
  createAccount(email: string, password: string, username: string, turnstileToken: string): Promise<void>;
  logout(): Promise<void>;
  refresh(): Promise<void>;
}

export function createAuthStore(): AuthStore {
  const { subscribe, update, set } = writable<AuthState>({ session: null, loading: false });
  const setLoading = (loading: boolean) => update((s) => ({ ...s, loading }));

  return {
    subscribe,
    async login(email, password, authCode, remember, turnstileToken) {
      setLoading(true);
      try {
        const { session } = await authApi.login(email, password, authCode, remember, turnstileToken);
        set({ session, loading: false });
        return session;
      } finally {
        setLoading(false);
      }
    },
    async createAccount(email, password, username, turnstileToken) {
      setLoading(true);
      try {
        await authApi.createAccount(email, password, username, turnstileToken);
      } finally {
        setLoading(false);
      }
    },
    async logout() {
      await authApi.logout();
      set({ session: null, loading: false });
    },
    async refresh() {
      const session = await authApi.getSession();
      set({ session: session ?? null, loading: false });
    },
  };
}

export const authStore = createAuthStore();
export const isLoading = derived(authStore, (state) => state.loading);
