#pragma once

namespace zelk::testing {

// A full disk for the stores of this process, without filling one: while a
// FullDisk lives, every store opened goes through a file layer of SQLite's
// over the system's own that passes everything on, except that while
// fill(true) holds every write fails as the system's layer fails it on a
// full disk (SQLITE_FULL, "database or disk is full"). Reads go on working.
//
// The layer itself stays for the life of the process (a store opened through
// it keeps using it after the FullDisk has gone, with room on its disk
// again); a FullDisk only makes it the default for stores opened meanwhile.
// One FullDisk at a time, on the test's thread.
class FullDisk {
 public:
  FullDisk();
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  void fill(bool full);
};

}  // namespace zelk::testing
