// The snapshot's picture store and its files: two rings (front and rear camera) of the last 15
// encoded pictures of up to 40,960 bytes each, and one still buffer sized by the request's
// ratio. Pictures are written as
// "/mnt/SD0/snapshot/ch%d_0000_%04d%02d%02d_%02d%02d%02d_000_0_S.jpg" (camera, capture time
// in UTC).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

enum { SNAPSHOT_RINGS = 2, SNAPSHOT_RING_SLOTS = 15, SNAPSHOT_SLOT_SIZE = 40960 };

// Allocates the store with a still buffer of snapshot_buffer_size(ratio) bytes. 0, or -1 for a
// ratio of 0 or below (nothing is allocated then). A second init replaces the first.
int snapshot_store_init(int ratio);
void snapshot_store_free(void);

// Copies a picture into the ring's next slot (the oldest once the ring is full). The slot, or -1
// for a ring outside 0-1, no store, or a picture longer than a slot (never cut).
int snapshot_store_put(int ring, const void* data, size_t len);
// The picture in a slot and its length (0 for a slot never filled); null outside the rings.
const uint8_t* snapshot_store_slot(int ring, int slot, size_t* len);
// Slot that the next put of the ring fills.
int snapshot_store_next(int ring);

// Copies a picture into the still buffer; -1 when it is longer than the buffer.
int snapshot_store_set_still(const void* data, size_t len);
const uint8_t* snapshot_store_still(size_t* len);

// The file name of a picture of `camera` taken at t (board path); false when it does not fit.
bool snapshot_file_name(char* out, size_t size, int camera, time_t t);

// Writes header then picture to a new file named for `camera` at the snapshot clock's time,
// making the "snapshot" folder when it is missing. Bytes written, or -1 (a partial file is
// removed).
long snapshot_write_file(int camera, const void* header, size_t header_len, const void* data,
                         size_t len);

// What the store takes from outside: the clock of the capture times (the board's wall clock
// unless a test gives another).
struct snapshot_env {
    time_t (*now)(void);
};
// Replaces the table (zr::Seam): members left null keep the default; null restores it.
void snapshot_set_env(const snapshot_env* env);
