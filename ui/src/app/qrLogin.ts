import QRCode from 'qrcode'
import type { KespLoginEvent } from '../api/events'
import { textOf } from './runLog'

// The QR login dialog: open flag, the picture (an image address, never live
// markup) and the status text.
export interface QrDialog {
  open: boolean
  picture: string | null
  text: string
}

export const kQrClosed: QrDialog = { open: false, picture: null, text: '' }
export const kQrFetching = '正在获取二维码…'

export function svgImage(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`
}

// The picture of a "qr" event: the page's own drawing of `url` when there is
// one, else the event's `svg`, else none.
export async function qrPicture(event: KespLoginEvent): Promise<string | null> {
  const fallback = typeof event.svg === 'string' && event.svg !== '' ? svgImage(event.svg) : null
  if (typeof event.url !== 'string' || event.url === '') return fallback
  try {
    const svg = await QRCode.toString(event.url, { type: 'svg', margin: 2, width: 240, errorCorrectionLevel: 'M' })
    return svgImage(svg)
  } catch {
    return fallback
  }
}

export type LoginStep =
  | { kind: 'qr'; dialog: QrDialog }
  | { kind: 'text'; text: string }
  | { kind: 'ready'; dialog: QrDialog }
  | { kind: 'none' }

// What one "kesp:login" event does to the dialog; the picture of a "qr"
// event is drawn separately (qrPicture) because drawing takes a moment.
export function loginStep(event: KespLoginEvent, dialog: QrDialog): LoginStep {
  switch (event.phase) {
    case 'qr':
      return { kind: 'qr', dialog: { ...dialog, open: true, text: '请用 Marlo 手机 App 扫码' } }
    case 'status':
      return { kind: 'text', text: `状态：${textOf(event.label)}` }
    case 'success':
      return { kind: 'text', text: '登录成功，接入中…' }
    case 'ready':
      return { kind: 'ready', dialog: { ...dialog, open: false, text: '已登录' } }
    case 'error':
      return { kind: 'text', text: `失败：${textOf(event.message)}` }
    default:
      return { kind: 'none' }
  }
}
