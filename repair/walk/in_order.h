#pragma once

// The data files a walk meets, taken in listing order: one at a time, or
// handed out to files in flight and taken back at their turns. Either way a
// file is listed and counted at its turn, the first failure in listing order
// is the one raised, and nothing after it is written.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "repair/data_file/write_path.h"
#include "repair/platform/file_services.h"
#include "repair/walk/file_pipeline.h"
#include "repair/walk/folder_scan.h"

namespace repair {

class InOrder {
public:
    // `listed` gets the bad files (or those reset) at their turns; may be
    // null. `letGoOfAFolder` suspends one open folder of the walk when
    // handles run short, and says whether it could.
    InOrder(const ScanOptions& options, files::StatusAction action,
            std::vector<std::string>* listed, const std::string& folderText,
            std::function<bool()> letGoOfAFolder);
    InOrder(const InOrder&) = delete;
    InOrder& operator=(const InOrder&) = delete;

    // Where the first folder is: files go in flight from the start, or after
    // the first few have proved slow.
    void Start(bool slowFileSystem);
    // Takes a data file of `folder`, whose files in flight are counted under
    // `tag`. False once a failure is known: nothing more is to be handed out.
    bool Take(const files::SharedFolder& folder, files::FileName name, const std::string& path,
              std::size_t tag);
    // Every file handed out, taken at its turn.
    void TakeAll();
    // Files in flight of the folder counted under `tag`; it stays open until
    // each has had its turn.
    std::size_t InFlight(std::size_t tag) const {
        return tag < inFlight_.size() ? inFlight_[tag] : 0;
    }
    // Whether files are kept in flight on threads.
    bool Threaded() const { return pipeline_ && pipeline_->Threaded(); }
    // Handles ran out: first the files in flight let go of theirs (the
    // threads held under `hold` meanwhile), then a folder of the walk.
    bool FreeHandles(FilePipeline::Hold& hold);
    // Handles are few, or have run out once: a folder's files in flight are
    // finished before the walk enters a sub-folder, so that they never hold
    // a handle more than one at a time would at that point.
    bool FewHandles() const;

    // The file system of `folder` is confirmed at the end, written or not.
    void ConfirmAtEnd(const files::SharedFolder& folder) {
        files::NoteWrite(writes_.fileSystems, folder, writes_.folderText);
    }
    // Ends the scan: what was written goes to storage, however it ended.
    // `failure` becomes the error to report: a write that cannot be
    // confirmed came before whatever stopped the walk.
    void Finish(std::exception_ptr& failure);

private:
    FilePipeline::PrepareStep Preparer() const;
    void StartThreads();
    void TakeNow(const files::SharedFolder& folder, const files::FileName& name,
                 const std::string& path);
    void HandOut(const files::SharedFolder& folder, files::FileName name, const std::string& path,
                 std::size_t tag);
    void TakeOldest();
    bool TakeAtTurn(FilePipeline::Slot& slot);
    void CoverAhead(const files::FileRecord& oldest);
    void Record(bool bad, const std::string& fullPath);
    void StopIfCancelled() const;

    const ScanOptions& options_;
    const files::StatusAction action_;
    std::vector<std::string>* listed_;
    std::function<bool()> letGoOfAFolder_;
    Writes writes_;
    const std::size_t heldLimit_;
    const std::size_t folderBudget_;
    // Files in flight, once there are any.
    std::optional<FilePipeline> pipeline_;
    std::vector<std::size_t> inFlight_;  // by tag
    bool shortOfHandles_ = false;
    std::size_t probed_ = 0;
    std::chrono::steady_clock::duration probeTime_{};
};

}  // namespace repair
