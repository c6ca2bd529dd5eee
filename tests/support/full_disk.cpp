/*
 * Adds a SQLite file layer that wraps the process's default layer and forwards every call to it,
 * except that while the shared `full` flag is set every write returns SQLITE_FULL. The layer is
 * built and registered once, not as the default; FullDisk makes it the default while it lives and
 * restores the base layer when destroyed. Each layer file keeps a small head followed by the base
 * layer's file in the one buffer SQLite allocates, and the forwarding functions reach the base
 * file through that layout.
 */
#include "support/full_disk.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

#include <sqlite3.h>

namespace zelk::testing {

namespace {

// The layer: SQLite's default file layer (the system's), every call passed
// on to it, every write refused while `full`.
struct Layer {
  // The layer as SQLite sees it; its pAppData points back to this Layer.
  sqlite3_vfs vfs{};
  // The layer every call is passed on to, SQLite's default when the layer was made.
  sqlite3_vfs* base = nullptr;
  // One method table shared by every file opened through the layer.
  sqlite3_io_methods methods{};
  // Atomic because write calls may read it from another thread while the test sets it.
  std::atomic<bool> full{false};
};

// An open file of the layer: its own head, then the base layer's file.
struct File {
  // Must be the first member so that SQLite's sqlite3_file pointer can be cast to File.
  sqlite3_file head;
  Layer* layer;
  // The base layer's file starts right after the File, in the space szOsFile reserves for it.
  sqlite3_file* base() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* as_file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
// pAppData is set to the Layer itself when the layer is made.
Layer* as_layer(sqlite3_vfs* v) { return static_cast<Layer*>(v->pAppData); }
sqlite3_vfs* base_of(sqlite3_vfs* v) { return as_layer(v)->base; }

int file_close(sqlite3_file* f) { return as_file(f)->base()->pMethods->xClose(as_file(f)->base()); }
int file_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return as_file(f)->base()->pMethods->xRead(as_file(f)->base(), out, n, at);
}
int file_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  // Only writes are refused; reads, syncs, truncates and the rest still reach the base file.
  if (as_file(f)->layer->full.load()) return SQLITE_FULL;
  return as_file(f)->base()->pMethods->xWrite(as_file(f)->base(), in, n, at);
}
int file_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return as_file(f)->base()->pMethods->xTruncate(as_file(f)->base(), size);
}
int file_sync(sqlite3_file* f, int flags) { return as_file(f)->base()->pMethods->xSync(as_file(f)->base(), flags); }
int file_size(sqlite3_file* f, sqlite3_int64* size) {
  return as_file(f)->base()->pMethods->xFileSize(as_file(f)->base(), size);
}
int file_lock(sqlite3_file* f, int level) { return as_file(f)->base()->pMethods->xLock(as_file(f)->base(), level); }
int file_unlock(sqlite3_file* f, int level) { return as_file(f)->base()->pMethods->xUnlock(as_file(f)->base(), level); }
int file_check_lock(sqlite3_file* f, int* out) {
  return as_file(f)->base()->pMethods->xCheckReservedLock(as_file(f)->base(), out);
}
int file_control(sqlite3_file* f, int op, void* arg) {
  return as_file(f)->base()->pMethods->xFileControl(as_file(f)->base(), op, arg);
}
int file_sector(sqlite3_file* f) { return as_file(f)->base()->pMethods->xSectorSize(as_file(f)->base()); }
int file_device(sqlite3_file* f) { return as_file(f)->base()->pMethods->xDeviceCharacteristics(as_file(f)->base()); }
int file_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return as_file(f)->base()->pMethods->xShmMap(as_file(f)->base(), page, size, extend, out);
}
int file_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return as_file(f)->base()->pMethods->xShmLock(as_file(f)->base(), offset, n, flags);
}
void file_shm_barrier(sqlite3_file* f) { as_file(f)->base()->pMethods->xShmBarrier(as_file(f)->base()); }
int file_shm_unmap(sqlite3_file* f, int remove) {
  return as_file(f)->base()->pMethods->xShmUnmap(as_file(f)->base(), remove);
}
int file_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return as_file(f)->base()->pMethods->xFetch(as_file(f)->base(), at, n, out);
}
int file_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
  return as_file(f)->base()->pMethods->xUnfetch(as_file(f)->base(), at, p);
}

int layer_open(sqlite3_vfs* v, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  File* file = as_file(f);
  // SQLite calls xClose after a failed open only when pMethods is set, so it stays null until the
  // base file exists.
  file->head.pMethods = nullptr;  // until the base layer has opened it
  file->layer = as_layer(v);
  const int rc = base_of(v)->xOpen(base_of(v), name, file->base(), flags, out_flags);
  // Our methods go in only if the base layer installed its own, so any later close is forwarded to
  // an opened base file.
  if (rc == SQLITE_OK && file->base()->pMethods != nullptr) file->head.pMethods = &as_layer(v)->methods;
  return rc;
}
int layer_delete(sqlite3_vfs* v, const char* name, int sync) { return base_of(v)->xDelete(base_of(v), name, sync); }
int layer_access(sqlite3_vfs* v, const char* name, int flags, int* out) {
  return base_of(v)->xAccess(base_of(v), name, flags, out);
}
int layer_full_path(sqlite3_vfs* v, const char* name, int n, char* out) {
  return base_of(v)->xFullPathname(base_of(v), name, n, out);
}
void* layer_dl_open(sqlite3_vfs* v, const char* name) { return base_of(v)->xDlOpen(base_of(v), name); }
void layer_dl_error(sqlite3_vfs* v, int n, char* out) { base_of(v)->xDlError(base_of(v), n, out); }
// Returns a function pointer, which is why the declaration wraps the parameter list.
void (*layer_dl_sym(sqlite3_vfs* v, void* lib, const char* name))(void) {
  return base_of(v)->xDlSym(base_of(v), lib, name);
}
void layer_dl_close(sqlite3_vfs* v, void* lib) { base_of(v)->xDlClose(base_of(v), lib); }
int layer_randomness(sqlite3_vfs* v, int n, char* out) { return base_of(v)->xRandomness(base_of(v), n, out); }
int layer_sleep(sqlite3_vfs* v, int us) { return base_of(v)->xSleep(base_of(v), us); }
int layer_time(sqlite3_vfs* v, double* out) { return base_of(v)->xCurrentTime(base_of(v), out); }
int layer_last_error(sqlite3_vfs* v, int n, char* out) { return base_of(v)->xGetLastError(base_of(v), n, out); }
int layer_time64(sqlite3_vfs* v, sqlite3_int64* out) { return base_of(v)->xCurrentTimeInt64(base_of(v), out); }

// Made once, on first use, and kept for the life of the process: stores
// opened through it may outlive any test object.
Layer& layer() {
  // A function-local static, made once even with threads; if making it throws, the next call tries
  // again.
  static Layer* made = [] {
    auto* l = new Layer();
    // A null name asks SQLite for its current default layer.
    l->base = sqlite3_vfs_find(nullptr);
    if (l->base == nullptr) throw std::runtime_error("SQLite has no default file layer");
    // Version 2 covers the methods up to xCurrentTimeInt64, all set below.
    l->vfs.iVersion = 2;
    // Room for the File head plus the base layer's own file; with a base of 100 bytes,
    // sizeof(File) + 100.
    l->vfs.szOsFile = static_cast<int>(sizeof(File)) + l->base->szOsFile;
    l->vfs.mxPathname = l->base->mxPathname;
    l->vfs.zName = "zelk_full_disk";
    l->vfs.pAppData = l;
    l->vfs.xOpen = layer_open;
    l->vfs.xDelete = layer_delete;
    l->vfs.xAccess = layer_access;
    l->vfs.xFullPathname = layer_full_path;
    l->vfs.xDlOpen = layer_dl_open;
    l->vfs.xDlError = layer_dl_error;
    l->vfs.xDlSym = layer_dl_sym;
    l->vfs.xDlClose = layer_dl_close;
    l->vfs.xRandomness = layer_randomness;
    l->vfs.xSleep = layer_sleep;
    l->vfs.xCurrentTime = layer_time;
    l->vfs.xGetLastError = layer_last_error;
    l->vfs.xCurrentTimeInt64 = layer_time64;
    // Version 3 includes the shared-memory and fetch methods, all forwarded below.
    l->methods.iVersion = 3;
    l->methods.xClose = file_close;
    l->methods.xRead = file_read;
    l->methods.xWrite = file_write;
    l->methods.xTruncate = file_truncate;
    l->methods.xSync = file_sync;
    l->methods.xFileSize = file_size;
    l->methods.xLock = file_lock;
    l->methods.xUnlock = file_unlock;
    l->methods.xCheckReservedLock = file_check_lock;
    l->methods.xFileControl = file_control;
    l->methods.xSectorSize = file_sector;
    l->methods.xDeviceCharacteristics = file_device;
    l->methods.xShmMap = file_shm_map;
    l->methods.xShmLock = file_shm_lock;
    l->methods.xShmBarrier = file_shm_barrier;
    l->methods.xShmUnmap = file_shm_unmap;
    l->methods.xFetch = file_fetch;
    l->methods.xUnfetch = file_unfetch;
    // Registered but not as the default (0); a FullDisk makes it the default.
    if (sqlite3_vfs_register(&l->vfs, 0) != SQLITE_OK) throw std::runtime_error("cannot register the full-disk layer");
    return l;
  }();
  return *made;
}

}  // namespace

FullDisk::FullDisk() {
  Layer& l = layer();
  // Each FullDisk starts with room on the disk.
  l.full = false;
  // Stores opened earlier keep the layer they were opened with.
  sqlite3_vfs_register(&l.vfs, 1);  // the default for the stores opened from now on
}

FullDisk::~FullDisk() {
  Layer& l = layer();
  l.full = false;
  // Makes the base layer the default again; the layer stays registered and its `full` flag is
  // cleared, so stores still on it can write.
  sqlite3_vfs_register(l.base, 1);
}

// Takes effect on the next write of any store opened through the layer.
void FullDisk::fill(bool full) { layer().full = full; }

}  // namespace zelk::testing
