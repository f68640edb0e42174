#pragma once
// Paths, files and folders. Folder operations go through Boost.Filesystem and let its error exception
// (boost::filesystem::filesystem_error) reach the caller on real failures (no permission, a path
// component that is a file, an unreadable folder); a path that simply does not exist is no failure for
// the existence test and the removals. The file tests and creation use plain streams and raise nothing.

#include <string>
#include <vector>

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

// True when anything exists at the path (directory, regular file, other; links followed).
bool existDir(std::string const& path);
// Creates the directory and its missing parents; an existing directory is no error.
void createDir(std::string const& path);
// Removes the path and everything below it; a missing path is no error.
void rmDir(std::string const& path);
// Removes one file or one empty directory; a missing path is no error.
void rmFile(std::string const& path);

// Splits at the later of the last '/' and the last '\\': folder part (without the separator) and file
// name part. No separator: empty folder, the whole path as file name.
void fileParts(std::string const& fullPath, std::string& path, std::string& filename);
std::string extractPath(std::string const& fullPath);
std::string extractFilename(std::string const& fullPath);

// True when the file can be opened for reading (closed again at once).
bool exist(std::string const& path);
bool existFile(std::string const& path);
// Copies when the source exists; an existing destination raises the file-system error.
void copyFile(std::string const& src, std::string const& dst);
// Creates the file empty (and its folder) unless it can already be read; a file that cannot be created
// is silently not created.
void createFile(std::string const& path);

// "2024-3-7_9_5_2" from the current local time (no leading zeros).
std::string createFilenameByTime();
// The same name followed by "_" and getMilisec of the same time point.
std::string createFilenameByTimeMilli();

// Entries of one folder (not recursive) that are not directories and whose extension (with its dot,
// case-sensitive) equals `ext`, as folder path joined with the entry name; sorted by byte order when
// `sort`. An empty or missing folder path gives an empty list. An empty `ext` selects the entries
// without an extension in the SDK build and every non-directory entry in the module build.
std::vector<std::string> dirFiles(std::string const& folder, std::string const& ext, bool sort);

// Full paths of the sub-folders of `path` (symbolic links followed), one level deep, in file-system
// order or sorted; empty for an empty path, a missing folder or a path that is no folder.
std::vector<std::string> allDir(std::string const& path, bool sort);

YQ_ALGO_END
