#include "core/startup.h"

int main(int argc, char** argv) {
    // The program's short name is kept in its own storage ("zq"); argv[0]
    // itself is left alone.
    static char short_name[] = "zq";
    argv[0] = short_name;
    return run_main(argc, argv);
}
