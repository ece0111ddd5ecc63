// Test-only page: every shared control and the toasts, in the locale the
// stand-in back end reports. Built only in "e2e" mode.
import { mount } from 'svelte';
import '../../../../src/lib/styles/app.css';
import { blockReloadAndDevtoolsKeys } from '../../../../src/lib/blockKeys';
import Gallery from './Gallery.svelte';

blockReloadAndDevtoolsKeys();
mount(Gallery, { target: document.getElementById('app')! });
