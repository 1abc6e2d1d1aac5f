#pragma once
// Budgets that the native commands share across the whole program: what all
// calls running at once may hold together, however many there are.

#include "shell/budget.hpp"

namespace velloran {

using shell::Budget;

// The descriptors that the commands may hold at once: their share of the
// process's limit (k_command_descriptor_percent), so that a burst of commands
// leaves the rest of the program the descriptors it needs to go on.
Budget& command_descriptor_budget();

}  // namespace velloran
