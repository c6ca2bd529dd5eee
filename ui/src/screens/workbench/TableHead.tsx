// A table's head row; the heads of number columns are right-aligned like
// their figures.
export function TableHead({ heads, numeric = [] }: { heads: readonly string[]; numeric?: readonly string[] }) {
  return (
    <thead>
      <tr>
        {heads.map((h) => (
          <th key={h} className={numeric.includes(h) ? 'num' : undefined}>
            {h}
          </th>
        ))}
      </tr>
    </thead>
  )
}
