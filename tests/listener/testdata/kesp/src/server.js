// A chat client that starts and never listens: the launcher must give up on
// it. It stays until it is stopped or the process that started it is gone.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) process.exit(0);
}, 200);
