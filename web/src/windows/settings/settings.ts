import { mount } from 'svelte';
import '../../lib/styles/app.css';
import { blockReloadAndDevtoolsKeys } from '../../lib/blockKeys';
import SettingsApp from './SettingsApp.svelte';

blockReloadAndDevtoolsKeys();
mount(SettingsApp, { target: document.getElementById('app')! });
