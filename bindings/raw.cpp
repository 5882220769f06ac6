// The functions of this family, made from its table.
#include "raw.hpp"

std::span<const z_ira::Entry> z_ira::raw::entries() { return Table::entries(); }
