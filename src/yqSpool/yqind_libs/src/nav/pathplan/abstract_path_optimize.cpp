/*
 * Gives each optimiser derived from this base its own NAV logger at construction.
 */
#include "nav/pathplan/abstract_path_optimize.h"

#include "basic/logger.h"

namespace yqind_libs {

AbstractPathOptimize::AbstractPathOptimize() : m_logger(std::make_shared<Logger>("NAV")) {}

AbstractPathOptimize::~AbstractPathOptimize() = default;

}  // namespace yqind_libs
