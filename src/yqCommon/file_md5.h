#pragma once
// MD5 digests of files, as the fleet server's map checksums use them. Thread-safe.

#include <QString>

#include <string>

#include "yqFramework/framework_export.h"

namespace common {

// The MD5 digest of the file's whole content as 32 lower-case hexadecimal characters; an empty text
// when the file does not exist. The file is read in blocks, never held whole in memory. An existing
// file that cannot be read gives the digest of no bytes ("d41d8cd98f00b204e9800998ecf8427e").
YQ_FRAMEWORK_API std::string get_file_md5(QString path);

// The 16 characters of get_file_md5(path) from position 8 (the ninth to the twenty-fourth); an empty
// text when the file does not exist.
YQ_FRAMEWORK_API std::string get_file_md5_16(QString path);

}  // namespace common
