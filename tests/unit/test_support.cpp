#include "test_support.h"

#include "core/config.h"
#include "core/interpreter.h"
#include "core/startup.h"

Interpreter* test_interpreter() {
    static Interpreter* ip = [] {
        static char arg0[] = "zq";
        static char* argv[] = {arg0, nullptr};
        reset_configuration_defaults();
        return set_up_interpreter(1, argv);
    }();
    return ip;
}

void reset_test_stacks(Interpreter* ip) {
    ip->driver.error = 0;
    ip->driver.text = nullptr;
    ip->driver.position = 0;
    for (int i : {OPAND, OPADR, OPTOR, HASHADR, FRAMES, PREFRAM}) ip->stacks[i].top = ip->stacks[i].base = 0;
    ip->stacks[IDVAL].base = ip->stacks[IDTXT].base = 0;
}
