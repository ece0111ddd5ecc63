// Test-only page: the migration dialog over a plain background, started the way the main page
// starts it (the settings first, then one detection). Built only in "e2e" mode.
import { mount } from 'svelte';
import '../../../../src/lib/styles/app.css';
import { settingsStore } from '../../../../src/lib/stores/settings';
import MigrationModal from '../../../../src/windows/main/migration/MigrationModal.svelte';
import { migrationStore } from '../../../../src/windows/main/migration/migrationStore';

mount(MigrationModal, { target: document.getElementById('app')! });
settingsStore
  .hydrate()
  .catch(() => {})
  .then(() => migrationStore.detect());
