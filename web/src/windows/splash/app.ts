import { mount } from 'svelte';
import '../../lib/styles/app.css';
import { blockReloadAndDevtoolsKeys } from '../../lib/blockKeys';
import SplashApp from './SplashApp.svelte';

blockReloadAndDevtoolsKeys();
const target = document.getElementById('app')!;
target.replaceChildren(); // the static first frame goes in the same task as the mount: no frame between
mount(SplashApp, { target });
