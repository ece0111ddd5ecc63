import { mount } from 'svelte';
import '../../lib/styles/app.css';
import { blockReloadAndDevtoolsKeys } from '../../lib/blockKeys';
import LoginApp from './LoginApp.svelte';

blockReloadAndDevtoolsKeys();
mount(LoginApp, { target: document.getElementById('app')! });
