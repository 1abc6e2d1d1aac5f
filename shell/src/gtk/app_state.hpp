#pragma once
// Moved to app/app_state.hpp; this forward goes once every include names it there.
#include "app/app_state.hpp"
