#pragma once
// Moved to groups/image.hpp; this forward goes once every include names it there.
#include "groups/image.hpp"
