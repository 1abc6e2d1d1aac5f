#pragma once
// Moved to groups/budget.hpp; this forward goes once every include names it there.
#include "groups/budget.hpp"
