// A chat client that starts and never listens: the launcher must give up on it.
