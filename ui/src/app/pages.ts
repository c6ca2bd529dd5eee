// The pages the frame shows. "game" and "bill" have no navigation item; they are
// reached from the groups screen and the workbench.
export type PageId = 'dashboard' | 'rooms' | 'rawLogs' | 'game' | 'bill' | 'settings'
