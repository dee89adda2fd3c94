#include "store/batched_log_vfs.hpp"

#include "quorvane/base/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace quorvane::core::detail {

namespace {

// The system layer writes at most 128 KiB less a byte at a time (it masks
// a larger count to its low 17 bits): a gathered write stays below that.
constexpr int kGatherBytes = (128 << 10) - 1;

// One open file of the layer: ours first (SQLite sees only it), the system
// layer's own file object after it in the same allocation.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool is_log;
    // A database file: its name as SQLite gave it (the key of its pager's
    // log), and its log while that is open. A log: its database file.
    const char* name;
    File* log;
    File* database;
    // A log's writes not yet in the file: `gathered` bytes from `gathered_at`.
    char* buffer;
    sqlite3_int64 gathered_at;
    int gathered;
};

constexpr int kFileBytes = static_cast<int>((sizeof(File) + 15) / 16 * 16);

sqlite3_vfs* system_vfs = nullptr;

// The database files open through the layer, by the name pointer SQLite gave
// each: a pager passes its log the same text (sqlite3_filename_database), so
// a log finds the database file of its own connection.
std::mutex open_files_mutex;
std::unordered_map<const char*, File*>& open_databases() {
    static std::unordered_map<const char*, File*> files;
    return files;
}

File* as_file(sqlite3_file* file) { return reinterpret_cast<File*>(file); }

int flush(File* f) {
    if (f->gathered == 0) return SQLITE_OK;
    const int rc = f->real->pMethods->xWrite(f->real, f->buffer, f->gathered, f->gathered_at);
    f->gathered = 0;
    return rc;
}

void release_buffer(File* f) {
    std::free(f->buffer);
    f->buffer = nullptr;
}

int file_close(sqlite3_file* file) {
    File* f = as_file(file);
    int rc = SQLITE_OK;
    if (f->is_log) {
        rc = flush(f);
        release_buffer(f);
    }
    {
        std::lock_guard lock(open_files_mutex);
        if (f->is_log) {
            if (f->database) f->database->log = nullptr;
        } else {
            if (f->log) f->log->database = nullptr;
            if (f->name) open_databases().erase(f->name);
        }
    }
    const int closed = f->real->pMethods->xClose(f->real);
    return rc != SQLITE_OK ? rc : closed;
}

int file_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    File* f = as_file(file);
    if (f->is_log) {
        if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    }
    return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    File* f = as_file(file);
    if (!f->is_log) return f->real->pMethods->xWrite(f->real, data, amount, offset);
    const bool follows = f->gathered > 0 && offset == f->gathered_at + f->gathered;
    if (!follows || f->gathered + amount > kGatherBytes) {
        if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    }
    if (amount > kGatherBytes) return f->real->pMethods->xWrite(f->real, data, amount, offset);
    if (!f->buffer) {
        f->buffer = static_cast<char*>(std::malloc(kGatherBytes));
        if (!f->buffer) return f->real->pMethods->xWrite(f->real, data, amount, offset);
    }
    if (f->gathered == 0) f->gathered_at = offset;
    std::memcpy(f->buffer + f->gathered, data, static_cast<std::size_t>(amount));
    f->gathered += amount;
    return SQLITE_OK;
}

int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
    File* f = as_file(file);
    if (f->is_log) {
        if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    }
    return f->real->pMethods->xTruncate(f->real, size);
}

int file_sync(sqlite3_file* file, int flags) {
    File* f = as_file(file);
    if (f->is_log) {
        if (const int rc = flush(f); rc != SQLITE_OK) return rc;
        // A sync ends a commit: the buffer is not kept between bursts.
        release_buffer(f);
    }
    return f->real->pMethods->xSync(f->real, flags);
}

int file_size(sqlite3_file* file, sqlite3_int64* size) {
    File* f = as_file(file);
    if (f->is_log) {
        if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    }
    return f->real->pMethods->xFileSize(f->real, size);
}

int file_lock(sqlite3_file* file, int level) {
    return as_file(file)->real->pMethods->xLock(as_file(file)->real, level);
}

int file_unlock(sqlite3_file* file, int level) {
    return as_file(file)->real->pMethods->xUnlock(as_file(file)->real, level);
}

int file_check_reserved(sqlite3_file* file, int* out) {
    return as_file(file)->real->pMethods->xCheckReservedLock(as_file(file)->real, out);
}

int file_control(sqlite3_file* file, int op, void* arg) {
    File* f = as_file(file);
    if (f->is_log) {
        if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    }
    return f->real->pMethods->xFileControl(f->real, op, arg);
}

int file_sector_size(sqlite3_file* file) { return as_file(file)->real->pMethods->xSectorSize(as_file(file)->real); }

int file_device(sqlite3_file* file) {
    return as_file(file)->real->pMethods->xDeviceCharacteristics(as_file(file)->real);
}

int file_shm_map(sqlite3_file* file, int region, int bytes, int extend, void volatile** out) {
    return as_file(file)->real->pMethods->xShmMap(as_file(file)->real, region, bytes, extend, out);
}

int file_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    return as_file(file)->real->pMethods->xShmLock(as_file(file)->real, offset, n, flags);
}

// SQLite calls the barrier between writing a commit's frames and publishing
// them in the write-ahead index: the frames reach the file first.
void file_shm_barrier(sqlite3_file* file) {
    File* f = as_file(file);
    if (!f->is_log && f->log) (void)flush(f->log);
    f->real->pMethods->xShmBarrier(f->real);
}

int file_shm_unmap(sqlite3_file* file, int remove) {
    return as_file(file)->real->pMethods->xShmUnmap(as_file(file)->real, remove);
}

int file_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return as_file(file)->real->pMethods->xFetch(as_file(file)->real, offset, amount, out);
}

int file_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return as_file(file)->real->pMethods->xUnfetch(as_file(file)->real, offset, page);
}

// The methods as SQLite's version N of the table has them, for a file whose
// system methods are of that version.
sqlite3_io_methods io_methods(int version) {
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = file_close;
    m.xRead = file_read;
    m.xWrite = file_write;
    m.xTruncate = file_truncate;
    m.xSync = file_sync;
    m.xFileSize = file_size;
    m.xLock = file_lock;
    m.xUnlock = file_unlock;
    m.xCheckReservedLock = file_check_reserved;
    m.xFileControl = file_control;
    m.xSectorSize = file_sector_size;
    m.xDeviceCharacteristics = file_device;
    if (version >= 2) {
        m.xShmMap = file_shm_map;
        m.xShmLock = file_shm_lock;
        m.xShmBarrier = file_shm_barrier;
        m.xShmUnmap = file_shm_unmap;
    }
    if (version >= 3) {
        m.xFetch = file_fetch;
        m.xUnfetch = file_unfetch;
    }
    return m;
}

const sqlite3_io_methods kMethods[] = {io_methods(1), io_methods(2), io_methods(3)};

int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    File* f = as_file(file);
    std::memset(f, 0, sizeof(File));
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kFileBytes);
    const int rc = system_vfs->xOpen(system_vfs, name, f->real, flags, out_flags);
    if (!f->real->pMethods) {
        f->base.pMethods = nullptr;
        return rc;
    }
    const int version = std::clamp(f->real->pMethods->iVersion, 1, 3);
    f->base.pMethods = &kMethods[version - 1];
    f->is_log = (flags & SQLITE_OPEN_WAL) != 0;
    if (name && (flags & SQLITE_OPEN_MAIN_DB) != 0) {
        f->name = name;
        std::lock_guard lock(open_files_mutex);
        open_databases()[name] = f;
    } else if (name && f->is_log) {
        std::lock_guard lock(open_files_mutex);
        const auto found = open_databases().find(sqlite3_filename_database(name));
        if (found != open_databases().end()) {
            f->database = found->second;
            found->second->log = f;
        } else {
            // No database file to publish through: the log is written as
            // SQLite writes it.
            f->is_log = false;
        }
    }
    return rc;
}

}  // namespace

const std::string& batched_log_vfs_name() {
    static const std::string name = [] {
        static sqlite3_vfs vfs{};
        base::configure_sqlite_library();  // sqlite3_vfs_find initialises the library
        system_vfs = sqlite3_vfs_find(nullptr);
        if (!system_vfs) return std::string();
        vfs = *system_vfs;
        vfs.zName = "quorvane-batched-log";
        vfs.szOsFile = kFileBytes + system_vfs->szOsFile;
        vfs.pNext = nullptr;
        vfs.xOpen = vfs_open;
        if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return std::string();
        return std::string(vfs.zName);
    }();
    return name;
}

}  // namespace quorvane::core::detail
