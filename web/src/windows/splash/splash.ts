import { mount } from 'svelte';
import '../../lib/styles/app.css';
import { blockReloadAndDevtoolsKeys } from '../../lib/blockKeys';
import SplashApp from './SplashApp.svelte';

blockReloadAndDevtoolsKeys();
mount(SplashApp, { target: document.getElementById('app')! });
