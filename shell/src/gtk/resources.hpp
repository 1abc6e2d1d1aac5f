#pragma once
// Moved to groups/resources.hpp; this forward goes once every include names it there.
#include "groups/resources.hpp"
