#pragma once

// A folder's listing as the walk reads it: from the folder while it is open,
// from memory once it has let go of its handle.

#include <cstdint>

#include "repair/platform/file_services.h"

namespace repair::files {

// The next entry other than "." and "..", with its attributes as the mask
// knows them. False at the end of the listing, or when listing failed (then
// `outcome` says why). The entry's name lives until the next call.
bool NextEntry(Folder& folder, std::uint16_t mask, Entry& entry, Outcome& outcome);
// Lets go of the folder's handle. The rest of its listing is read into memory
// first (with `mask` as NextEntry takes it), so NextEntry goes on from there
// whatever happens to the folder meanwhile; that costs a name and a few bytes
// for each entry still to come.
void Suspend(Folder& folder, std::uint16_t mask);

}  // namespace repair::files
