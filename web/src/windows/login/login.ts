import { mount } from 'svelte';
import '../../lib/styles/app.css';
import { blockReloadAndDevtoolsKeys } from '../../lib/blockKeys';
import EmptyRoot from '../../lib/components/EmptyRoot.svelte';

blockReloadAndDevtoolsKeys();
mount(EmptyRoot, { target: document.getElementById('app')! });
