#pragma once

namespace framework {

// Version text of the framework built into this host, "major.minor.patch".
char const* frameworkVersion();

}  // namespace framework
