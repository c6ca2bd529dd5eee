// The frame that the screens will fill; for now it only shows that the page
// reached the program.
export function App() {
  return (
    <main className="app">
      <h1>ZELK助手</h1>
    </main>
  )
}
