import { mount } from 'svelte';
import EmptyRoot from '../../lib/components/EmptyRoot.svelte';

mount(EmptyRoot, { target: document.getElementById('app')! });
