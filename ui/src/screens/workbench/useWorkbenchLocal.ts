import { useEffect, useState } from 'react'
import type { Api } from '../../api/api'
import { lotteryCodeOf } from '../../logic/lotteryPresets'
import type { PlayKind } from '../../logic/records'
import { playKindRoomIds, type PlayKinds } from '../../logic/workbench'

const kClockTickMs = 1000
const kPlayKinds: readonly string[] = ['单双', '大小', '混合']

function playKindOfAnswer(answer: unknown): PlayKind {
  return typeof answer === 'string' && kPlayKinds.includes(answer) ? (answer as PlayKind) : '单双'
}

export interface WorkbenchLocal {
  url: string
  setUrl: (url: string) => void
  token: string
  setToken: (token: string) => void
  lotteryCode: number
  lockSeconds: number
  setLockSeconds: (secs: number) => void
  billImage: boolean
  setBillImage: (on: boolean) => void
  playKinds: PlayKinds
  setPlayKinds: (kinds: PlayKinds) => void
  now: number
}

// The few values the workbench keeps itself, read when it opens: the lottery
// source fields, the lock seconds of the source's code, the bill image mode,
// the play kinds of the main and linked room, and a one-second clock. Reads
// that fail leave their value as it was; they never show an error.
export function useWorkbenchLocal(api: Api, mainRoomId: string, linkedRoomId: string, roomLead: number): WorkbenchLocal {
  const [url, setUrl] = useState('')
  const [token, setToken] = useState('')
  const [lockSeconds, setLockSeconds] = useState(0)
  const [billImage, setBillImage] = useState(false)
  const [playKinds, setPlayKinds] = useState<PlayKinds>({})
  const [now, setNow] = useState(() => Date.now())
  const lotteryCode = lotteryCodeOf(url)

  useEffect(() => {
    api.getLotteryUrl().then((u) => typeof u === 'string' && setUrl(u), () => {})
    api.getLotteryToken().then((t) => typeof t === 'string' && setToken(t), () => {})
    api.getBillImageMode().then((on) => setBillImage(on === true), () => {})
  }, [api])

  // The lead the room's rounds lock at: the program's answer for this
  // lottery and room, read again when either or the room's own lead changes.
  useEffect(() => {
    if (lotteryCode === 0) return
    api
      .getLotteryLockSec({ code: lotteryCode, roomWxid: mainRoomId })
      .then((s) => typeof s === 'number' && setLockSeconds(s), () => {})
  }, [api, lotteryCode, mainRoomId, roomLead])

  useEffect(() => {
    const ids = playKindRoomIds(mainRoomId, linkedRoomId)
    if (ids.length === 0) return
    // Applied only once every room has answered; late answers for rooms
    // left meanwhile are applied as they come, like every other read here.
    void Promise.all(
      ids.map((id) =>
        api.getPlayKind({ roomWxid: id }).then(
          (kind) => [id, playKindOfAnswer(kind)] as const,
          () => [id, '单双' as PlayKind] as const,
        ),
      ),
    ).then((pairs) => setPlayKinds(Object.fromEntries(pairs)))
  }, [api, mainRoomId, linkedRoomId])

  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), kClockTickMs)
    return () => clearInterval(timer)
  }, [])

  return {
    url,
    setUrl,
    token,
    setToken,
    lotteryCode,
    lockSeconds,
    setLockSeconds,
    billImage,
    setBillImage,
    playKinds,
    setPlayKinds,
    now,
  }
}
