#include "core/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/child_process.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/output_files.h"
#include "core/threads.h"
#include "core/tuple_builtins.h"
#include "geometry/transform1.h"
#include "numeric/math_functions.h"
#include "geometry/transform2d.h"
#include "geometry/transform3d_builtins.h"
#include "geometry/transform3d_operators.h"
#include "maps/coordinate_maps.h"
#include "pictures/image_builtins.h"
#include "maps/time_random_colour.h"
#include "sound/sound_maps.h"
#include "sound/synthesis.h"
#include "numeric/complex_builtins.h"
#include "numeric/multivector_builtins.h"
#include "numeric/oct_builtins.h"
#include "numeric/quat_builtins.h"
#include "core/registrations.h"
#include "core/searchpath.h"
#include "core/typetable.h"
#include "gl/glthread.h"
#include "meshes/polymesh.h"
#include "raytrace/render.h"
#include "raytrace/solid.h"

int program_argc = 0;
char** program_argv = nullptr;
Interpreter* main_interpreter = nullptr;

static ModuleRegistration module_registrations[kMaxModules];
static int module_count = 0;
static bool gl_started = false;

void add_module_registration(RegistrationFn types, RegistrationFn functions) {
    if (module_count >= kMaxModules) {
        std::printf("too much type and function definitions at initialization\n");
        return;
    }
    module_registrations[module_count++] = {types, functions};
}

void set_base_name(const char* argv0) {
    const char* start = argv0;
    for (const char* p = argv0; *p; ++p)
        if (*p == '/' || *p == '\\') start = p + 1;
    size_t n = std::strcspn(start, ".");
    if (n > 31) n = 31;
    std::memcpy(program_base_name, start, n);
    program_base_name[n] = 0;
}

void read_configuration_file() {
    char name[64];
    std::snprintf(name, sizeof name, "%sconfile", program_base_name);
    FILE* f = std::fopen(name, "rb");
    if (!f) f = open_in_search_path("lib", name);
    if (f) parse_configuration_file(f);
}

static void register_all_types() {
    register_base_types();
    register_string_types();
    register_map_types();
    register_list_type();
    register_complex_types();
    register_quat_types();
    register_oct_type();
    register_tuple_types();
    register_transform1_type();
    register_line2_types();
    register_transform_types();
    register_solid_type();
    register_polymesh_types();
    register_multvec2_type();
    register_multvec3_type();
    for (int i = 0; i < module_count; ++i)
        if (module_registrations[i].types) module_registrations[i].types();
}

static void register_builtin_tables() {
    register_string_functions();
    register_string_operators();
    register_nil_constant();
    register_list_functions();
    register_list_operators();
    register_list_map_functions();
    register_tuple_operators();
    register_tuple_functions();
    register_number_operators();
    register_math_functions();
    register_complex_operators();
    register_complex_functions();
    register_quat_operators();
    register_quat_functions();
    register_oct_operators();
    register_oct_functions();
    register_transform1_operators();
    register_transform1_functions();
    register_line2_operators();
    register_line2_functions();
    register_transform_operators();
    register_transform_functions();
    register_time_random_functions();
    register_solid_constants();
    register_solid_operators();
    register_solid_functions();
    init_map_functions();
    init_renderer();
    init_raytrace_settings();
    register_raytrace_constants();
    register_raytrace_functions();
    // The tile pool, the image built-ins, then 2D layer rendering.
    init_image_module();
    register_polymesh_functions();
    // The curve operator, then the sound tables.
    register_curve_operator();
    register_audio_functions();
    register_synth_functions();
    // Multivectors come late in the fixed order, after the sound tables.
    register_multvec2_operators();
    register_multvec2_functions();
    register_multvec3_operators();
    register_multvec3_functions();
    register_thread_functions();
}

static void register_core_tables() {
    register_core_constants();
    register_core_operators();
    register_core_commands();
}

static void register_module_functions() {
    for (int i = 0; i < module_count; ++i)
        if (module_registrations[i].functions) module_registrations[i].functions();
}

void init_interpreter(Interpreter* ip, bool is_main) {
    if (is_main) {
        maxtypes += 1;
        allocate_type_table(maxtypes);
    }
    allocate_stacks(ip->stacks);
    allocate_symbol_tables(ip->symbols);
    if (is_main) register_all_types();
    allocate_parameter_slots(ip->caller);
    if (is_main) {
        register_builtin_tables();
        register_module_functions();
        register_core_tables();
        // An error while registering is a programming fault: do not run with
        // a half-built table.
        if (ip->driver.error != 0) {
            std::printf("start-up failed while registering built-ins (error %d)\n", ip->driver.error);
            std::fflush(stdout);
            std::_Exit(1);
        }
    }
}

Interpreter* set_up_interpreter(int argc, char** argv) {
    program_argc = argc;
    program_argv = argv;
    set_base_name(argv[0]);
    main_interpreter = create_interpreter(new Interpreter, true, -1);
    build_search_lists(argc, argv, program_base_name);
    load_error_messages();
    register_configuration_variables();
    read_configuration_file();
    init_interpreter(main_interpreter, true);
    return main_interpreter;
}

void (*zq_exit_hook)(int status) = nullptr;

void zq_exit(int status) {
    if (zq_exit_hook) zq_exit_hook(status);
    if (gl_started) {
        send_close_queue();
        join_glthread();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (status == 0 && main_input_failed()) status = 1;
    // Work threads end with the process: what they were writing is
    // unfinished, and goes. Their writers' complaints about it (a file
    // gone from under them) are not the script's: the streams stay locked
    // from here to the end.
    flockfile(stdout);
    flockfile(stderr);
    remove_output_temporaries();
    std::_Exit(status);
}

int run_main(int argc, char** argv) {
    // The signal dispositions zq was started with, before it sets any: the
    // programs it starts get them (and SIGCHLD, were it ignored, is put
    // back to its default, so that zq can wait for its children).
    keep_start_signal_dispositions();
    // Before any thread: the umask is read here once, and the temporaries
    // of files being written go when the process is interrupted.
    set_up_output_files();
    add_module_registration(register_gl_types, register_gl_functions);
    add_module_registration(register_osg_types, register_osg_functions);
    add_module_registration(register_glui_types, register_glui_functions);
    Interpreter* ip = set_up_interpreter(argc, argv);
    // Without its GL thread zq cannot run: said plainly, before any script.
    std::string why;
    if (!start_glthread(&program_argc, &program_argv, why)) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: cannot start the GL thread: %s\n", program_base_name, why.c_str());
        std::_Exit(1);
    }
    gl_started = true;
    Driver& d = ip->driver;
    d.next_item = 1;
    d.item_count = argc;
    d.items = argv;
    reset_driver(d);
    while (d.run) evaluate_token(ip);
    zq_exit(0);
}
