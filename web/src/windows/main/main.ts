import { mount } from 'svelte';
import '../../lib/styles/app.css';
import { blockReloadAndDevtoolsKeys } from '../../lib/blockKeys';
import MainRoot from './MainRoot.svelte';
import { createMainQueryClient } from './queries';

blockReloadAndDevtoolsKeys();
mount(MainRoot, { target: document.getElementById('app')!, props: { client: createMainQueryClient() } });
