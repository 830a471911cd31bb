// Saving a whole file: a new file renamed into place, or, when the folder takes no new files
// but the file there may be written, that file written over.
#pragma once

#include <cstddef>
#include <string>

namespace varnel {

struct FileSave {
    enum Outcome {
        Saved,     // the file holds the new content
        Unchanged, // nothing was written; a file that was there holds what it held
        Damaged,   // writing over the file failed part way: it may now be incomplete
    };
    Outcome outcome = Unchanged;
    int error = 0;         // errno of the failure
    bool inPlace = false;  // the file was written over rather than replaced
};

// Replaces path with size bytes of data through a temporary file in its folder; when the
// folder refuses that file (no write permission, a read-only mount, a sticky folder) and
// path is a regular file that may be written, writes over it instead.
FileSave saveFile(const std::string& path, const void* data, size_t size);

// Writes over the regular file at path: room for the new content is claimed before the old
// content is touched, so a full disk or a size limit leaves it as it was.
FileSave writeOver(const std::string& path, const void* data, size_t size);

}  // namespace varnel
