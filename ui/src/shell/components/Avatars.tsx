import { Users } from 'lucide-react'
import { useEffect, useState } from 'react'
import { useApi } from '../../app/useFrame'

// The picture of an avatar URL as a data URL, from the program's avatar
// cache; none at first and again whenever the URL changes. Only http(s)
// addresses are asked for; an answer that comes after the URL changed, and
// any failure, are dropped.
export function useAvatarDataUrl(url: string): string | null {
  const api = useApi()
  const [shown, setShown] = useState<{ url: string; dataUrl: string | null }>({ url, dataUrl: null })
  useEffect(() => {
    setShown({ url, dataUrl: null })
    if (!url.startsWith('http')) return
    let current = true
    api.cachedAvatar({ url, refresh: false }).then(
      (answer) => {
        if (current && answer && typeof answer.data_url === 'string') setShown({ url, dataUrl: answer.data_url })
      },
      () => {},
    )
    return () => {
      current = false
    }
  }, [api, url])
  return shown.url === url ? shown.dataUrl : null
}

function Avatar({ url, className, iconSize }: { url: string; className: string; iconSize: number }) {
  const dataUrl = useAvatarDataUrl(url)
  return (
    <span className={className}>{dataUrl ? <img src={dataUrl} alt="" /> : <Users size={iconSize} aria-hidden />}</span>
  )
}

export function RoomAvatar({ url }: { url: string }) {
  return <Avatar url={url} className="avatar room-avatar" iconSize={20} />
}

export function PlayerAvatar({ url }: { url: string }) {
  return <Avatar url={url} className="avatar player-avatar" iconSize={15} />
}
