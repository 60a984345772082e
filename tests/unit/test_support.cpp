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
