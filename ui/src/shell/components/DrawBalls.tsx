import { drawBalls, firstBallSide } from '../../logic/drawFigures'

// The balls of a draw in a large row; the first one is coloured by its side.
export function DrawBalls({ code }: { code: string }) {
  return (
    <div className="balls big-balls">
      {drawBalls(code).map((ball, i) => {
        const side = i === 0 ? firstBallSide(ball) : null
        return (
          <span key={i} className={side ? `ball ${side}` : 'ball'}>
            {ball}
          </span>
        )
      })}
    </div>
  )
}
