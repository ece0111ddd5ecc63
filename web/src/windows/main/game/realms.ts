// A game's realms with their live status from the service's answer, in catalogue order.
import type { RealmEntry } from '../../../lib/games';
import type { RealmStatus } from '../queries';

export interface MergedRealm {
  id: number;
  name: string;
  rate: string;
  type: string;
  online: boolean;
  players_online: number;
  patch_season?: number;
  patch_content?: string;
}

export function mergeRealms(realms: readonly RealmEntry[], answer: readonly RealmStatus[] | undefined): MergedRealm[] {
  const byId = new Map((answer ?? []).map((entry) => [entry.id, entry]));
  return realms.map((realm) => {
    const live = byId.get(realm.realmid);
    const row: MergedRealm = {
      id: realm.realmid,
      name: realm.realmname,
      rate: realm.rate,
      type: realm.type,
      online: live?.online === true,
      players_online: typeof live?.players_online === 'number' ? live.players_online : 0,
    };
    if (realm.patch_season !== undefined) row.patch_season = realm.patch_season;
    if (realm.patch_content !== undefined) row.patch_content = realm.patch_content;
    return row;
  });
}

const typeKeys: Record<string, string> = { pve: 'realms.type_pve', pvp: 'realms.type_pvp', fun: 'realms.type_fun' };

export const realmTypeKey = (type: string) =>
  Object.prototype.hasOwnProperty.call(typeKeys, type) ? typeKeys[type] : 'realms.type_unk';
