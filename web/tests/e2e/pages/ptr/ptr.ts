// Test-only page: the main page as it starts, with the featured game's PTR switched on (the
// shipped catalogue keeps it off). Built only in "e2e" mode.
import { mount } from 'svelte';
import { get } from 'svelte/store';
import '../../../../src/lib/styles/app.css';
import { games } from '../../../../src/lib/games';
import MainRoot from '../../../../src/windows/main/MainRoot.svelte';
import { createMainQueryClient } from '../../../../src/windows/main/queries';

const featured = get(games).find((game) => game.id === 9);
if (featured?.ptr) featured.ptr.enabled = true;
mount(MainRoot, { target: document.getElementById('app')!, props: { client: createMainQueryClient() } });
