#pragma once
// Locations the tests share: a fresh temporary folder per test and the real lidar logs.

#include <string>

namespace testkit {

// A folder created empty for the calling test and removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::string const& path() const { return path_; }
    // path() + "/" + name.
    std::string file(std::string const& name) const;

private:
    std::string path_;
};

// Writes text to a file, creating missing parent folders; returns false when it cannot.
bool writeFile(std::string const& path, std::string const& text);
// The whole content of a file, or an empty text when it cannot be read.
std::string readFile(std::string const& path);

// Whether a file of a log folder is one of its logs (a name holding ".log": plain or gzipped).
bool isLogFileName(std::string const& name);

// Folder of the real lidar logs (../shared/data/carmen seen from the project root, or the folder named
// by YQ_CARMEN_DIR), or an empty text when it is absent or holds no log file; tests that need it skip
// with a message then.
std::string carmenDataDir();
// Folder of the two harder real logs (../shared/data/carmen-sites, an outdoor campus and a wide hall, or
// the folder named by YQ_CARMEN_SITES_DIR), or an empty text as above; read only by tests that name it.
std::string carmenSitesDataDir();

}  // namespace testkit
