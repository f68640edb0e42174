/*
 * Supplies the framework's version as a literal that needs no freeing.
 */
#include "yqFramework/framework_version.h"

namespace framework {

char const* frameworkVersion() { return "0.1.0"; }

}  // namespace framework
