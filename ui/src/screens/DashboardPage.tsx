import { Bot, CircleDot, Database, Dice5, MessageSquare, Users } from 'lucide-react'
import { useFrame } from '../app/useFrame'
import { connectionPill, connectionProfile, groupReach } from '../logic/connection'
import { firstBallFigure } from '../logic/drawFigures'
import type { LotteryDraw, LotteryState } from '../logic/records'
import { DrawBalls } from '../shell/components/DrawBalls'
import { DrawTable } from '../shell/components/DrawTable'
import { EmptyText } from '../shell/components/EmptyText'
import { KpiCard } from '../shell/components/KpiCard'
import { RunLogLines } from '../shell/components/RunLog'
import { TrendStrip } from '../shell/components/TrendStrip'
import { fileNameOf, formatTimeOfDay } from '../shell/format'
import { KeyValues } from './controls'
import './screens.css'

const kShownLogLines = 10
const kHistoryRows = 20

function ConnectionCard() {
  const { state } = useFrame()
  const { status, paths, linkDownSince } = state
  const pill = connectionPill(status)
  const profile = connectionProfile(status)
  const reach = groupReach(status, linkDownSince, formatTimeOfDay)
  return (
    <section className="card overview-connection">
      <h3 className="card-title">
        <Bot size={16} aria-hidden />
        Marlo 对接
      </h3>
      <span className={`status-pill ${pill.tone}`}>
        <span className="status-pill-dot" aria-hidden />
        {pill.text}
      </span>
      {!reach.reaches && (
        <div className="reach-line warn" role="status">
          {reach.text}
        </div>
      )}
      <div className="profile-line">
        <span className="profile-tile">
          <Bot size={28} aria-hidden />
        </span>
        <div>
          <div className="profile-name">{profile.name}</div>
          <div className="profile-detail">{profile.detail}</div>
        </div>
      </div>
      <KeyValues
        rows={[
          { key: '对接方式', value: 'Marlo' },
          { key: '数据库', value: fileNameOf(paths.db_path) || '-', title: paths.db_path },
        ]}
      />
    </section>
  )
}

function dashIfZero(n: number): string {
  return n === 0 ? '-' : String(n)
}

function DrawFigures({ lottery, draws }: { lottery: LotteryState; draws: LotteryDraw[] }) {
  // The overview plays no kind of its own: the first ball reads odd or even.
  const first = firstBallFigure(lottery, '单双', draws)
  const figures = [
    { label: '上期', value: dashIfZero(lottery.pre_draw_issue), tone: '' },
    { label: '第一球', value: first.text, tone: first.tone },
    { label: '当前期', value: dashIfZero(lottery.draw_issue), tone: '' },
    { label: '开奖时间', value: lottery.draw_time || '-', tone: '' },
  ]
  return (
    <div className="figure-row">
      {figures.map((f) => (
        <div key={f.label} className="figure">
          <div className="figure-label">{f.label}</div>
          <div className={f.tone ? `figure-value ${f.tone}` : 'figure-value'}>{f.value}</div>
        </div>
      ))}
    </div>
  )
}

function DrawCard() {
  const { state, frame } = useFrame()
  const { lottery, draws, gameConfig } = state
  return (
    <section className="card overview-draw">
      <div className="card-head">
        <h3 className="card-title">
          <Dice5 size={16} aria-hidden />
          {`${lottery.lot_name || '彩票'} 开奖`}
        </h3>
        <button type="button" className="ghost small" onClick={() => frame.goTo('rooms')}>
          选群开始
        </button>
      </div>
      <DrawBalls code={lottery.pre_draw_code} />
      <DrawFigures lottery={lottery} draws={draws} />
      <TrendStrip draws={draws} sumMode={gameConfig.sum_mode} />
    </section>
  )
}

// The overview: connection, newest draw, counts, draw history and the run log.
export function DashboardPage() {
  const { state } = useFrame()
  const { stats, draws, runLog, gameConfig } = state
  return (
    <div className="overview-grid">
      <ConnectionCard />
      <DrawCard />
      <KpiCard icon={Users} label="已知群聊" value={stats.room_count} />
      <KpiCard
        icon={CircleDot}
        label="正在监控"
        value={stats.enabled_room_count}
        tone={stats.enabled_room_count > 0 ? 'ok' : undefined}
      />
      <KpiCard icon={MessageSquare} label="今日消息" value={stats.today_log_count} />
      <section className="card span-2">
        <div className="card-head">
          <h3 className="card-title">
            <Dice5 size={16} aria-hidden />
            开奖记录
          </h3>
          <span className="card-note">来自开奖接口,最新在前</span>
        </div>
        <DrawTable draws={draws} limit={kHistoryRows} sumMode={gameConfig.sum_mode} />
      </section>
      <section className="card span-2">
        <h3 className="card-title">
          <Database size={16} aria-hidden />
          运行日志
        </h3>
        {/* The program keeps no log lines: the page has those heard since it opened. */}
        {runLog.length === 0 ? (
          <EmptyText text="本页打开以来暂无日志" />
        ) : (
          <RunLogLines lines={runLog.slice(0, kShownLogLines)} />
        )}
      </section>
    </div>
  )
}
