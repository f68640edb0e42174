#pragma once
// The k-d tree's source array type, complete: for code that builds or reads KDTreeArray values.

#include <boost/multi_array.hpp>

#include "loc/kdtree/kdtree.h"
