// Standard output for the template's diagnostic lines. It is bound in
// uni_data_out.cpp, the plug-in's one translation unit that includes <iostream>,
// so loading the plug-in builds one std::ios_base::Init.
#pragma once

#include <ostream>

namespace uni_data {
extern std::ostream& out; // std::cout; a constant address, no initialiser runs for it
} // namespace uni_data
