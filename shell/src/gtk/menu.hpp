#pragma once
// Moved to menu/menu.hpp; this forward goes once every include names it there.
#include "menu/menu.hpp"
