#pragma once

// What both platforms' folders keep the same way: the rest of a listing
// kept in memory.

#include <cstddef>
#include <vector>

#include "repair/file_values.h"

namespace repair::files {

// The rest of a folder's listing, read to its end before the folder let go
// of its handle; the walk lists it from here (walk/listing.cpp).
template <typename SavedEntry>
struct SavedListing {
    bool whole = false;  // read to its end: entries come from `rest`
    std::vector<SavedEntry> rest;
    std::size_t next = 0;
    Outcome end;  // how the listing ended
};

}  // namespace repair::files
