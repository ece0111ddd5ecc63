import { mount } from 'svelte';
import '../../lib/styles/app.css';
import '../../lib/styles/child-window.css';
import { blockReloadAndDevtoolsKeys } from '../../lib/blockKeys';
import InstallApp from './InstallApp.svelte';

blockReloadAndDevtoolsKeys();
mount(InstallApp, { target: document.getElementById('app')! });
