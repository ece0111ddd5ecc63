/// <reference types="svelte" />
/// <reference types="vite/client" />

declare const __VELKARUNE_BUILD_VALUES__: Record<string, string>;
