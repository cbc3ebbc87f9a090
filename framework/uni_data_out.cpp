/*
 * Aliases std::cout, so swapping its buffer redirects the template's diagnostics too.
 */
#include "uni_data_out.h"

#include <iostream>

std::ostream& uni_data::out = std::cout;
