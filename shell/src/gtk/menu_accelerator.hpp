#pragma once
// Moved to menu/menu_accelerator.hpp; this forward goes once every include names it there.
#include "menu/menu_accelerator.hpp"
