// The functions of this family, made from its table.
#include "bus.hpp"

std::span<const z_ira::Entry> z_ira::bus::entries() { return Table::entries(); }
