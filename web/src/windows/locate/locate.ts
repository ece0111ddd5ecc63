import { mount } from 'svelte';
import '../../lib/styles/app.css';
import '../../lib/styles/child-window.css';
import { blockReloadAndDevtoolsKeys } from '../../lib/blockKeys';
import LocateApp from './LocateApp.svelte';

blockReloadAndDevtoolsKeys();
mount(LocateApp, { target: document.getElementById('app')! });
