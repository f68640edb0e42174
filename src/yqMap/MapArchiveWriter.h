#pragma once
// Writing of map archives (zip) from the files of the map folder: the one writer of map archives on the
// robot. The archive is built anew every time, in a temporary file beside the target, flushed to the
// disk and renamed over it, so a reader never sees a half-written archive and an archive never keeps
// entries of files that have gone since the last time (no update in place).
//
// Members are paths relative to the folder: a regular file is stored under that path; a folder is
// stored with every regular file below it (sorted, names relative to the folder), links and special
// files skipped. Members that do not exist are skipped and listed in the result.
//
// Stateless; any thread. Two writers of one target race only for which complete archive wins.

#include <string>
#include <vector>

namespace mapfiles {

struct ArchiveWriteResult {
    bool ok = false;
    int files = 0;                      // regular files stored
    std::vector<std::string> missing;   // members that were not there
    std::string error;                  // why nothing was written (empty on success)
};

// The members of map `name`'s archive, relative to the map folder: the union of what the robot's
// archives carry (occupancy image, map image, description, topology side file, heat map, the vision-map
// folder and the robot's global tag map).
std::vector<std::string> mapArchiveMembers(std::string const& name);

// Writes `archive` (a path) with the `members` of `folder`. Fails, leaving an existing archive as it
// was, when no member holds a file or the archive cannot be written; a member path that is absolute or
// holds ".." is refused.
ArchiveWriteResult writeMapArchive(std::string const& folder, std::string const& archive,
                                   std::vector<std::string> const& members);

}  // namespace mapfiles
