// What dlopen is given must be loadable by this process: dlopen maps a file's
// segments without checking that the file holds them, so a truncated copy of a
// plug-in faults inside it (SIGBUS) instead of failing.
#pragma once

#include <string>

// An ELF shared object of this program's class, byte order and machine, whose
// program headers and loadable segments lie inside the file. Otherwise false with
// the reason ("is not an ELF file", "is truncated: ...") in `reason`.
bool check_elf_object(const std::string& path, std::string& reason);
