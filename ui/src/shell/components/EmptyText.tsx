export function EmptyText({ text }: { text: string }) {
  return <div className="empty-text">{text}</div>
}
