// The functions of this family, made from its table.
#include "request_response.hpp"

std::span<const z_ira::Entry> z_ira::request_response::entries() { return Table::entries(); }
