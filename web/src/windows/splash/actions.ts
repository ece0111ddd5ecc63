// What the splash flow asks of the back end: the update check and restart, the agent's shutdown
// before an update, and the start-up log and hand-over.
import { check, relaunch } from '../../lib/bridge/framework';
import { shutdownDownloadService, splashDone, splashLog } from '../../lib/bridge/commands';

export const splashBackEnd = { check, shutdownDownloadService, relaunch, splashDone, splashLog };
