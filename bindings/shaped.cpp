// The functions of this family, made from its table.
#include "shaped.hpp"

std::span<const z_ira::Entry> z_ira::shaped::entries() { return Table::entries(); }
