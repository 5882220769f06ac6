// The functions of this family, made from its table.
#include "run_loop.hpp"

std::span<const z_ira::Entry> z_ira::run_loop::entries() { return Table::entries(); }
