#pragma once
// Moved to app/context_access.hpp; this forward goes once every include names it there.
#include "app/context_access.hpp"
