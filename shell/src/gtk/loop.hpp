#pragma once
// Moved to app/loop.hpp; this forward goes once every include names it there.
#include "app/loop.hpp"
