import type { MonitorRoom, MonitorStats, RawMessageLog } from '../logic/records'
import { noArgs, withArgs } from './command'

export interface CachedAvatar {
  data_url: string
  cached: boolean
}

export const roomsApi = {
  listRooms: noArgs<MonitorRoom[]>('list_rooms'),
  getStats: noArgs<MonitorStats>('get_stats'),
  upsertRoom: withArgs<{ room: MonitorRoom }, MonitorRoom>('upsert_room'),
  deleteRoom: withArgs<{ id: number }, null>('delete_room'),
  fetchJoinedGroups: noArgs<number>('fetch_joined_groups'),
  listRawMessageLogs: withArgs<{ roomWxid?: string | null; onlyGroup?: boolean | null; limit?: number | null }, RawMessageLog[]>(
    'list_raw_message_logs',
  ),
  getRawMessageLog: withArgs<{ id: number }, RawMessageLog | null>('get_raw_message_log'),
  cleanupLogs: noArgs<number>('cleanup_logs'),
  cachedAvatar: withArgs<{ url: string; refresh?: boolean | null }, CachedAvatar | null>('cached_avatar'),
  pickImageFile: noArgs<string | null>('pick_image_file'),
}
