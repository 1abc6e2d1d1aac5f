#pragma once
// Moved to groups/command_group.hpp; this forward goes once every include names it there.
#include "groups/command_group.hpp"
