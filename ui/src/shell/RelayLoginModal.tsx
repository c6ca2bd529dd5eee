import { Bot } from 'lucide-react'
import { kQrFetching } from '../app/qrLogin'
import { useFrame } from '../app/useFrame'
import { Modal } from './components/Modal'

export function RelayLoginModal() {
  const { state, frame } = useFrame()
  const { qr, busy } = state
  if (!qr.open) return null
  return (
    <Modal
      title="扫码登录 Marlo"
      icon={Bot}
      size="narrow"
      onClose={frame.closeQrDialog}
      onBackdrop={busy ? undefined : frame.closeQrDialog}
      actions={
        <>
          <button type="button" className="ghost" disabled={busy} onClick={frame.closeQrDialog}>
            关闭
          </button>
          <button type="button" className="primary" disabled={busy} onClick={() => void frame.startQrLogin()}>
            刷新二维码
          </button>
        </>
      }
    >
      <div className="qr-login">
        <p>用 Marlo 手机 App 扫码登录，成功后自动接入。</p>
        <div className="qr-box">{qr.picture && <img src={qr.picture} alt="登录二维码" width={240} height={240} />}</div>
        <p className="qr-text">{qr.text || kQrFetching}</p>
      </div>
    </Modal>
  )
}
