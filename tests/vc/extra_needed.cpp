// A program for the target that needs a library the desk tools' package does not
// depend on (librt, linked by file without --as-needed): check_tools_elf.sh must
// refuse it.
#include <modbus.h>

int main() {
    modbus_t* line = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    modbus_free(line);
    return 0;
}
