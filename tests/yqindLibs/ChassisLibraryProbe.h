#pragma once
// The library's build of the chassis transform, reached from a program whose own units see the driver
// module's build: compiled without the driver build's option, in an archive of its own.

namespace chassisprobe {

// Whether the library's build computes a body speed for chassis kind `kind` (it knows kinds 0 to 4).
bool libraryBuildTakesKind(int kind);

}  // namespace chassisprobe
