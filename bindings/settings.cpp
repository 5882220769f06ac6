// The functions of this family, made from its table.
#include "settings.hpp"

std::span<const z_ira::Entry> z_ira::settings::entries() { return Table::entries(); }
