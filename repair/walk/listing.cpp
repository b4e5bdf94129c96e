#include "repair/walk/listing.h"

#include <utility>

namespace repair::files {

bool NextEntry(Folder& folder, std::uint16_t mask, Entry& entry, Outcome& outcome) {
    auto& saved = folder.saved;
    if (!saved.whole) return ListNext(folder, mask, entry, outcome);
    if (saved.next < saved.rest.size()) {
        DescribeSaved(folder, saved.rest[saved.next++], entry);
        return true;
    }
    if (!saved.end.ok) outcome = std::exchange(saved.end, Outcome{});
    return false;
}

void Suspend(Folder& folder, std::uint16_t mask) {
    auto& saved = folder.saved;
    if (!saved.whole) {
        // Where a new listing would go on is not defined by a position of
        // this one, so this one is finished now and kept.
        decltype(saved.rest) rest;
        Entry entry;
        Outcome listed;
        while (ListNext(folder, mask, entry, listed)) rest.push_back(SaveEntry(entry));
        saved.rest = std::move(rest);
        saved.next = 0;
        saved.end = listed;
        saved.whole = true;
    }
    CloseFolder(folder);
}

}  // namespace repair::files
