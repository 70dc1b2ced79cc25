// Time zones of the board: one table of offsets from UTC, indexed by the zone index that the
// UI's clock page stores and sends to the recorder (code 2003). Both programs must apply the
// same row for an index, so both use this table.
#pragma once

#include <cstdint>

enum { UTC_OFFSET_COUNT = 98 };

// Local time minus UTC in seconds, by zone index 0..97.
extern const int32_t utcOffsetTable[UTC_OFFSET_COUNT];

inline bool utc_offset_index_valid(int index) {
    return index >= 0 && index < UTC_OFFSET_COUNT;
}

// The zone of a new record, and the one a stored index outside the table counts as.
enum { UTC_DEFAULT_ZONE = 83 };  // +09:00

inline int utc_zone_or_default(int index) {
    return utc_offset_index_valid(index) ? index : UTC_DEFAULT_ZONE;
}

// The offset of `index`; 0 (UTC) for an index outside the table.
int32_t utc_offset_seconds(int index);
